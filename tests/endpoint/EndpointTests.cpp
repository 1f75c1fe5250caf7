#include "endpoint/Endpoint.h"

#include <gtest/gtest.h>

namespace marrowbell {
namespace {

Endpoint makeEndpoint(std::string url, EndpointKind kind = EndpointKind::lmStudio) {
    return Endpoint{Uuid::random(), "Local", Url{std::move(url)}, kind};
}

// The kinds' raw values: the JSON test below and the ctl endpoints test; the protocol
// each speaks: the command builder's compatibility tests.
TEST(EndpointKind, OnlyHostedKindsTakeAKey) {
    EXPECT_FALSE(mayNeedAPIKey(EndpointKind::ollama));
    EXPECT_TRUE(mayNeedAPIKey(EndpointKind::anthropicCompatible));
    EXPECT_EQ(endpointProtocol("anthropic"), EndpointProtocol::anthropic);
    EXPECT_EQ(endpointProtocol("Anthropic"), std::nullopt);
}

TEST(Endpoint, JsonRoundTripsAndAKindFromANewerVersionReadsAsOpenAICompatible) {
    Endpoint endpoint = makeEndpoint("https://api.example.com/v1", EndpointKind::ollama);
    Json encoded = endpoint.toJson();
    EXPECT_EQ(encoded, (Json{{"id", endpoint.id.text()},
                             {"name", "Local"},
                             {"baseURL", "https://api.example.com/v1"},
                             {"kind", "ollama"}}));
    EXPECT_EQ(Endpoint::fromJson(encoded), endpoint);
    encoded["kind"] = "vllm";
    EXPECT_EQ(Endpoint::fromJson(encoded).kind, EndpointKind::openAICompatible);
}

TEST(Endpoint, EveryKeyIsRequiredAndTyped) {
    const Json complete = makeEndpoint("http://127.0.0.1:1234/v1").toJson();
    for (const char* key : {"id", "name", "baseURL", "kind"}) {
        Json missing = complete;
        missing.erase(key);
        EXPECT_THROW(Endpoint::fromJson(missing), DecodeError) << key;
        for (Json value : {Json(nullptr), Json(42)}) {
            Json wrong = complete;
            wrong[key] = value;
            EXPECT_THROW(Endpoint::fromJson(wrong), DecodeError) << key << value;
        }
    }
    for (auto [key, value] : {std::pair{"id", "not-a-uuid"}, std::pair{"baseURL", "not a url"}}) {
        Json wrong = complete;
        wrong[key] = value;
        EXPECT_THROW(Endpoint::fromJson(wrong), DecodeError) << key;
    }
    EXPECT_THROW(Endpoint::fromJson(Json::array()), DecodeError);
}

// Plain host:port: the ctl check test.
TEST(Endpoint, ShortDescriptionShowsHostAndExplicitPortOnly) {
    auto shown = [](const char* url) { return makeEndpoint(url).shortDescription(); };
    EXPECT_EQ(shown("https://10.0.0.5/api/v1"), "10.0.0.5");
    EXPECT_EQ(shown("https://10.0.0.5:443/v1"), "10.0.0.5:443");
    EXPECT_EQ(shown("http://user:secret@box.lan:8080/v1?x=1"), "box.lan:8080");
    EXPECT_EQ(shown("http://[::1]:11434/v1"), "[::1]:11434");
    EXPECT_EQ(shown("file:///tmp/models"), "file:///tmp/models");
}

// Refused: one per reason (not a URL, no host, not two slashes); another scheme and
// credentials: the endpoint service's refusals.
TEST(Endpoint, ValidatedKeepsTheTextOfAWebAddressWithAHost) {
    for (const char* text :
         {"http://127.0.0.1:1234/v1", "HTTP://127.0.0.1:1234/v1", "hTTpS://[::1]:8080/api"})
        EXPECT_EQ(Endpoint::validated(text).value_or(Url{"-"}).absoluteString, text);
    for (const char* text : {"", "http://exa mple.com", "localhost:1234/v1", "http://:8080/v1",
                             "http:/example.com", "http:///v1"})
        EXPECT_EQ(Endpoint::validated(text), std::nullopt) << text;
}

} // namespace
} // namespace marrowbell
