#include "service/EndpointService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace marrowbell {
namespace {

class EndpointServiceTest : public testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<EndpointStore> store = std::make_shared<EndpointStore>(dir / "endpoints.json");
    SecretStore secrets{"app.marrowbell.test", SecretStore::Backend::file, dir / "secrets.json"};
    EndpointService service{store, secrets};
};

TEST_F(EndpointServiceTest, EditChangesOnlyWhatIsGivenAndKeepsTheKey) {
    Endpoint studio = service.add("Studio", "http://127.0.0.1:1234/v1", EndpointKind::lmStudio);
    Endpoint other = service.add("Other", "http://127.0.0.1:5678/v1", EndpointKind::ollama);
    service.setKey(studio, "sk-kept");

    Endpoint edited =
        service.edit(studio, {.name = " Studio 2 ", .address = " https://10.0.0.5/api\t"});
    EXPECT_EQ(edited.name, "Studio 2");
    EXPECT_EQ(edited.baseURL.absoluteString, "https://10.0.0.5/api");
    EXPECT_EQ(edited.kind, EndpointKind::lmStudio);
    EXPECT_EQ(store->endpoints(), (std::vector<Endpoint>{edited, other}));
    EXPECT_EQ(secrets.secret(studio.id), "sk-kept");

    // Keeping its own name is no clash; taking another's is.
    EXPECT_EQ(service.edit(edited, {.name = "Studio 2"}), edited);
    EXPECT_THROW(service.edit(edited, {.name = "Other"}), EndpointService::Refusal);
    EXPECT_EQ(store->endpoints(), (std::vector<Endpoint>{edited, other}));
}

struct AddressCase {
    const char* typed;
    const char* accepted; // none: refused
    std::string_view refusal;
};

class TypedAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(TypedAddress, IsTrimmedThenValidated) {
    const auto result = Endpoint::acceptedAddress(GetParam().typed);
    if (GetParam().accepted) {
        ASSERT_TRUE(result.url) << result.refusal;
        EXPECT_EQ(result.url->absoluteString, GetParam().accepted);
    } else {
        EXPECT_FALSE(result.url);
        EXPECT_EQ(result.refusal, GetParam().refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Typed, TypedAddress,
    testing::Values(AddressCase{" \thttp://127.0.0.1:1234/v1 \n", "http://127.0.0.1:1234/v1", {}},
                    AddressCase{"127.0.0.1:1234/v1", nullptr, invalidEndpointAddressMessage},
                    AddressCase{"ftp://host/v1", nullptr, invalidEndpointAddressMessage},
                    AddressCase{"http://alice:token@127.0.0.1/v1", nullptr,
                                endpointCredentialsMessage}));

} // namespace
} // namespace marrowbell
