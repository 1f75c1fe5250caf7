#include "endpoint/Endpoint.h"

#include <gtest/gtest.h>

namespace marrowbell {
namespace {

Endpoint makeEndpoint(std::string url, EndpointKind kind = EndpointKind::lmStudio) {
    return Endpoint{Uuid::random(), "Local", Url{std::move(url)}, kind};
}

TEST(EndpointKind, RawValuesRoundTripAndOnlyHostedKindsTakeAKey) {
    for (EndpointKind kind : allEndpointKinds)
        EXPECT_EQ(endpointKind(rawValue(kind)), kind);
    EXPECT_EQ(endpointKind("vllm"), std::nullopt);
    EXPECT_EQ(decodedEndpointKind("vllm"), EndpointKind::openAICompatible);
    EXPECT_EQ(wireProtocol(EndpointKind::ollama), EndpointProtocol::openAI);
    EXPECT_EQ(wireProtocol(EndpointKind::anthropicCompatible), EndpointProtocol::anthropic);
    EXPECT_FALSE(mayNeedAPIKey(EndpointKind::ollama));
    EXPECT_TRUE(mayNeedAPIKey(EndpointKind::anthropicCompatible));
    EXPECT_EQ(endpointProtocol("anthropic"), EndpointProtocol::anthropic);
    EXPECT_EQ(endpointProtocol("Anthropic"), std::nullopt);
}

TEST(Endpoint, DecodesStoredKindsLeniently) {
    Json stored = {{"id", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"},
                   {"name", "Studio"},
                   {"baseURL", "http://127.0.0.1:1234/v1"},
                   {"kind", "lmStudio"}};
    Endpoint endpoint = Endpoint::fromJson(stored);
    EXPECT_EQ(endpoint.kind, EndpointKind::lmStudio);
    EXPECT_EQ(endpoint.id.text(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(endpoint.name, "Studio");
    EXPECT_EQ(endpoint.baseURL.absoluteString, "http://127.0.0.1:1234/v1");

    stored["kind"] = "vllm";
    Endpoint future = Endpoint::fromJson(stored);
    EXPECT_EQ(future.kind, EndpointKind::openAICompatible);
    EXPECT_EQ(future.name, "Studio");
    EXPECT_EQ(future.id, endpoint.id);
    EXPECT_EQ(future.baseURL, endpoint.baseURL);
}

TEST(Endpoint, EveryKeyIsRequiredAndTyped) {
    const Json complete = {{"id", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"},
                           {"name", "Studio"},
                           {"baseURL", "http://127.0.0.1:1234/v1"},
                           {"kind", "ollama"}};
    for (const char* key : {"id", "name", "baseURL", "kind"}) {
        Json missing = complete;
        missing.erase(key);
        EXPECT_THROW(Endpoint::fromJson(missing), DecodeError) << key;
        Json null = complete;
        null[key] = nullptr;
        EXPECT_THROW(Endpoint::fromJson(null), DecodeError) << key;
        Json mistyped = complete;
        mistyped[key] = 42;
        EXPECT_THROW(Endpoint::fromJson(mistyped), DecodeError) << key;
    }
    Json badId = complete;
    badId["id"] = "not-a-uuid";
    EXPECT_THROW(Endpoint::fromJson(badId), DecodeError);
    Json badUrl = complete;
    badUrl["baseURL"] = "not a url";
    EXPECT_THROW(Endpoint::fromJson(badUrl), DecodeError);
    EXPECT_THROW(Endpoint::fromJson(Json::array()), DecodeError);
}

TEST(Endpoint, EncodesTheFourKeysAndReadsThemBack) {
    Endpoint endpoint =
        makeEndpoint("https://api.example.com/v1", EndpointKind::anthropicCompatible);
    Json encoded = endpoint.toJson();
    EXPECT_EQ(encoded.size(), 4u);
    EXPECT_EQ(encoded["id"], endpoint.id.text());
    EXPECT_EQ(encoded["kind"], "anthropicCompatible");
    EXPECT_EQ(encoded["baseURL"], "https://api.example.com/v1");
    EXPECT_EQ(Endpoint::fromJson(encoded), endpoint);
}

struct ShortDescriptionCase {
    const char* url;
    const char* expected;
};

class ShortDescription : public testing::TestWithParam<ShortDescriptionCase> {};

TEST_P(ShortDescription, ShowsHostAndExplicitPortOnly) {
    EXPECT_EQ(makeEndpoint(GetParam().url).shortDescription(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ShortDescription,
    testing::Values(ShortDescriptionCase{"http://localhost:1234", "localhost:1234"},
                    ShortDescriptionCase{"http://127.0.0.1:1234/v1", "127.0.0.1:1234"},
                    ShortDescriptionCase{"https://10.0.0.5/api/v1", "10.0.0.5"},
                    ShortDescriptionCase{"https://10.0.0.5:443/v1", "10.0.0.5:443"},
                    ShortDescriptionCase{"http://user:secret@box.lan:8080/v1?x=1", "box.lan:8080"},
                    ShortDescriptionCase{"http://[::1]:11434/v1", "[::1]:11434"},
                    ShortDescriptionCase{"file:///tmp/models", "file:///tmp/models"}));

class Validated : public testing::TestWithParam<const char*> {};

TEST_P(Validated, AcceptsTheTextUnchanged) {
    auto url = Endpoint::validated(GetParam());
    ASSERT_TRUE(url) << GetParam();
    EXPECT_EQ(url->absoluteString, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Accepted, Validated,
                         testing::Values("http://127.0.0.1:1234/v1", "HTTP://127.0.0.1:1234/v1",
                                         "https://api.example.com", "http://localhost:11434/v1/",
                                         "hTTpS://[::1]:8080/api"));

class Rejected : public testing::TestWithParam<const char*> {};

TEST_P(Rejected, IsNotAnEndpointAddress) {
    EXPECT_EQ(Endpoint::validated(GetParam()), std::nullopt) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Refused, Rejected,
                         testing::Values("127.0.0.1:1234/v1", "localhost:1234/v1",
                                         "ftp://files.example.com/v1", "http://",
                                         "https:", "http:///v1", "http:/example.com",
                                         "http://:8080/v1", "file:///tmp/x", "",
                                         "http://exa mple.com", "mailto:me@example.com"));

} // namespace
} // namespace marrowbell
