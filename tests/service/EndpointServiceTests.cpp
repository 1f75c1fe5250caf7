#include "service/EndpointService.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace marrowbell {
namespace {

class EndpointServiceTest : public testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<EndpointStore> store = std::make_shared<EndpointStore>(dir / "endpoints.json");
    SecretStore secrets{"app.marrowbell.test", SecretStore::Backend::file, dir / "secrets.json"};
    EndpointService service{store, secrets};
    Endpoint studio = service.add("Studio", "http://127.0.0.1:1234/v1", EndpointKind::lmStudio);
    Endpoint other = service.add(" Other\t", "http://127.0.0.1:5678/v1", EndpointKind::ollama);
};

TEST_F(EndpointServiceTest, EditChangesOnlyWhatIsGivenAndKeepsTheKey) {
    service.setKey(studio, "sk-kept");
    Endpoint edited =
        service.edit(studio, {.name = " Studio 2 ", .address = " https://10.0.0.5/api\t"});
    EXPECT_EQ(edited.name, "Studio 2");
    EXPECT_EQ(edited.baseURL.absoluteString, "https://10.0.0.5/api");
    EXPECT_EQ(edited.kind, EndpointKind::lmStudio);
    EXPECT_EQ(store->endpoints(), (std::vector<Endpoint>{edited, other}));
    EXPECT_EQ(other.name, "Other");
    EXPECT_EQ(secrets.secret(studio.id), "sk-kept");
    EXPECT_EQ(service.edit(edited, {.name = "Studio 2"}), edited) << "its own name is no clash";
}

struct Refused {
    const char* label;
    std::function<void(const EndpointService&, const Endpoint& studio)> change;
    std::string_view message;
};

class EndpointServiceRefuses : public EndpointServiceTest,
                               public testing::WithParamInterface<Refused> {};

TEST_P(EndpointServiceRefuses, BeforeAnythingIsWritten) {
    const auto before = store->endpoints();
    EXPECT_THAT([&] { GetParam().change(service, studio); },
                testing::ThrowsMessage<EndpointService::Refusal>(
                    testing::HasSubstr(std::string(GetParam().message))));
    EXPECT_EQ(store->endpoints(), before);
}

auto adding(const char* name, const char* address) {
    return [=](const EndpointService& s, const Endpoint&) {
        s.add(name, address, EndpointKind::ollama);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndpointServiceRefuses,
    testing::Values(Refused{"emptyName", adding(" \t", "http://h/v1"), "the name is empty"},
                    Refused{"takenName", adding("Other ", "http://h/v1"),
                            "named \u201COther\u201D already exists"},
                    Refused{"takenByEdit", [](auto& s, auto& e) { s.edit(e, {.name = "Other"}); },
                            "already exists"},
                    Refused{"addressWithoutScheme", adding("X", "127.0.0.1:1234/v1"),
                            invalidEndpointAddressMessage},
                    Refused{"addressOfAnotherScheme", adding("X", "ftp://host/v1"),
                            invalidEndpointAddressMessage},
                    Refused{"addressWithCredentials",
                            adding("X", "http://alice:token@127.0.0.1/v1"),
                            endpointCredentialsMessage}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace marrowbell
