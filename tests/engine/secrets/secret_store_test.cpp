/*
 * Checks a SecretStore that looks a name up in the environment first and in a credential store
 * second, and that replaces the values it knows with *** in text. Stored and resolved values join
 * one list of known values, so what gets masked depends on the earlier calls on that instance.
 * Reference expansion uses the same lookup, and an allow list can narrow both. The last tests
 * cover the real process environment and the free functions that work on a store shared by the
 * process.
 */
#include "engine/secrets/secret_store.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kx {
namespace secret_store_test {

// A store with an in-memory credential store and a fake environment.
struct Secrets : ::testing::Test {
    // Shared with the store under test, so a test can fill it or make it fail after the store has
    // been built. It must be declared before store, since members are initialised in declaration
    // order.
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::map<std::string, std::string> env;
    // The lambda reads env at the time of the call, so entries that a test adds later are seen.
    SecretStore store{credentials, [this](const std::string& name) -> std::optional<std::string> {
                          auto it = env.find(name);
                          if (it == env.end()) return std::nullopt;
                          return it->second;
                      }};

    // Writes to the credential store directly, so the SecretStore does not know the value until it
    // resolves it. The service name must match the one SecretStore uses.
    void stored(const std::string& name, const std::string& value) {
        ASSERT_TRUE(credentials->set_password("kestrel", name, value));
    }
};

TEST_F(Secrets, EmptyEnvironmentValueFallsThroughToTheStore) {
    // A variable that is set but empty counts as not set, so the lookup goes on.
    env["DB_PASS"] = "";
    stored("DB_PASS", "from-store");
    EXPECT_EQ(store.resolve_secret("DB_PASS"), "from-store");
}

TEST_F(Secrets, EnvironmentWinsOverTheStore) {
    env["DB_PASS"] = "from-env";
    stored("DB_PASS", "from-store");
    EXPECT_EQ(store.resolve_secret("DB_PASS"), "from-env");
}

TEST_F(Secrets, EnvironmentValueThatIsNotUtf8FallsThrough) {
    // The byte 0xFF cannot occur in UTF-8, so the value is passed over as if the variable were
    // missing.
    env["DB_PASS"] = "\xFF\xFEzz";
    stored("DB_PASS", "from-store");
    EXPECT_EQ(store.resolve_secret("DB_PASS"), "from-store");
}

TEST_F(Secrets, NothingFoundOrStoreErrorResolvesToNone) {
    EXPECT_EQ(store.resolve_secret("MISSING"), std::nullopt);
    stored("EMPTY", "");
    // An empty stored value also resolves to none, so a caller never receives an empty secret from
    // here.
    EXPECT_EQ(store.resolve_secret("EMPTY"), std::nullopt);
    stored("X", "value-x");
    // From here on the credential store reports an error, which resolve_secret turns into none;
    // the caller sees no difference from a missing name.
    credentials->fail_with("bus unreachable");
    EXPECT_EQ(store.resolve_secret("X"), std::nullopt);
}

TEST_F(Secrets, StoreUsesTheKestrelServiceAndTheNameAsAccount) {
    ASSERT_TRUE(store.store_secret(" DB PASS ", "s3cr3t-value"));
    // The name is the account exactly as written, blanks included, so the trimmed name below finds
    // nothing.
    auto raw = credentials->get_password("kestrel", " DB PASS ");
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, "s3cr3t-value");
    EXPECT_EQ(store.resolve_secret(" DB PASS "), "s3cr3t-value");
    EXPECT_EQ(store.resolve_secret("DB PASS"), std::nullopt);
}

TEST_F(Secrets, FailedStoreReportsTheStoreTextAndStillMasks) {
    credentials->fail_with("Object does not exist at path");
    auto result = store.store_secret("TOKEN", "tok-123456");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Object does not exist at path");
    // The value became known although writing it failed, so an error text that repeats it can
    // still be masked.
    EXPECT_EQ(store.mask_secret_values("auth tok-123456"), "auth ***");
}

TEST_F(Secrets, DeletingAMissingSecretFails) {
    auto result = store.delete_secret("NOPE");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No matching credential found");
}

TEST_F(Secrets, DeletedValueStaysMasked) {
    ASSERT_TRUE(store.store_secret("API", "api-key-9876"));
    ASSERT_TRUE(store.delete_secret("API"));
    EXPECT_EQ(store.resolve_secret("API"), std::nullopt);
    // Deleting removes the credential but not the known value, because text that contains it may
    // still turn up later.
    EXPECT_EQ(store.mask_secret_values("key=api-key-9876"), "key=***");
}

TEST_F(Secrets, ExpandsReferences) {
    env["A"] = "alpha";
    env["B"] = "beta";
    env["DB_PASS"] = "pw-1234";
    // The value itself looks like a reference. Replaced text is not scanned again, so ${LOOP}
    // gives ${A} and not alpha.
    env["LOOP"] = "${A}";
    struct Case {
        const char* text;
        const char* expanded;
    };
    // Blanks around a name are ignored for the lookup, but a reference that stays unresolved is
    // kept exactly as written. A name runs to the first closing brace: ${A${B}} asks for A${B,
    // which nothing resolves, so the whole text stays.
    for (const Case& c : std::initializer_list<Case>{
             {"no references", "no references"},
             {"${A}-${B}", "alpha-beta"},
             {"pass=${ DB_PASS }", "pass=pw-1234"},
             {"pass=${\xC2\xA0" "DB_PASS\xE3\x80\x80}", "pass=pw-1234"},
             {"x ${ NOPE } y", "x ${ NOPE } y"},
             {"tail ${DB_PASS", "tail ${DB_PASS"},
             {"${A${B}}", "${A${B}}"},
             {"${LOOP}", "${A}"},
             {"${}", "${}"},
             {"$A {A} ${A}", "$A {A} alpha"},
             {"${A}${B", "alpha${B"},
         }) {
        EXPECT_EQ(store.expand_secret_refs(c.text), c.expanded) << c.text;
    }
}

TEST_F(Secrets, MasksValuesOfFourCharactersOrMore) {
    // The limit counts characters and not bytes: a byte count would also mask the last value,
    // which has four bytes but two characters.
    store.remember_secret_value("abc");
    store.remember_secret_value("abcd");
    store.remember_secret_value("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // four two-byte characters
    store.remember_secret_value("\xC3\xA9\xC3\xBC");                  // two characters, four bytes
    EXPECT_EQ(store.mask_secret_values("abc abcd"), "abc ***");
    EXPECT_EQ(store.mask_secret_values("x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x"), "x***x");
    EXPECT_EQ(store.mask_secret_values("\xC3\xA9\xC3\xBC"), "\xC3\xA9\xC3\xBC");
}

TEST_F(Secrets, LongerValueIsMaskedBeforeItsPrefix) {
    store.remember_secret_value("secret");
    store.remember_secret_value("secret-long");
    store.remember_secret_value("secret");  // duplicates are kept once
    // Longer values come first. If secret were replaced before secret-long, the text would end up
    // as ***-long and show part of the longer value.
    EXPECT_EQ(store.known_values(), (std::vector<std::string>{"secret-long", "secret"}));
    EXPECT_EQ(store.mask_secret_values("a secret-long b secret c"), "a *** b *** c");
    EXPECT_EQ(store.mask_secret_values("no known value"), "no known value");
}

TEST_F(Secrets, MasksPercentEncodedAndJsonEscapedForms) {
    store.remember_secret_value("p@ss w\"rd\\1");
    store.remember_secret_value("gr\xC3\xBC\xC3\x9F" "e-\xF0\x9F\x94\x91");  // "grüße-" and a key emoji
    struct Case {
        std::string text;
        std::string masked;
    };
    // A character of the value may appear as itself, percent-encoded or JSON-escaped, and the
    // forms may mix within one match: in the third case only the @ is encoded. A cut-off escape
    // such as p%4, or a percent sign without hex digits, must pass through unchanged.
    const Case cases[] = {
        {"postgres://bob:p%40ss%20w%22rd%5C1@db/x", "postgres://bob:***@db/x"},
        {"postgres://bob:p%40ss%20w%22rd%5c1@db/x", "postgres://bob:***@db/x"},  // lowercase hex
        {"postgres://bob:p%40ss w\"rd\\1@db", "postgres://bob:***@db"},          // partly encoded
        {R"({"password":"p@ss w\"rd\\1"})", R"({"password":"***"})"},
        {R"({"password":"p\u0040ss w\u0022rd\\1"})", R"({"password":"***"})"},
        {"gr%C3%BC%C3%9Fe-%F0%9F%94%91!", "***!"},
        {R"("gr\u00fc\u00dfe-\ud83d\udd11")", R"("***")"},
        {"p@ss w\"rd\\1 and p%40ss", "*** and p%40ss"},  // a prefix alone stays
        {"p%4", "p%4"},
        {"100% sure \\ no secret", "100% sure \\ no secret"},
    };
    for (const Case& c : cases) EXPECT_EQ(store.mask_secret_values(c.text), c.masked) << c.text;
}

TEST_F(Secrets, EqualLengthValuesKeepTheirOrder) {
    store.remember_secret_value("bbbb");
    store.remember_secret_value("aaaaa");
    store.remember_secret_value("cccc");
    // Length decides first, so aaaaa moves to the front; bbbb and cccc are equally long and stay
    // in the order they were remembered.
    EXPECT_EQ(store.known_values(), (std::vector<std::string>{"aaaaa", "bbbb", "cccc"}));
}

TEST_F(Secrets, ResolvingAnEnvironmentSecretMasksIt) {
    env["ONLY_ENV"] = "env-secret-1";
    // Setting the variable is not enough: the value becomes known only once it has been resolved.
    EXPECT_EQ(store.mask_secret_values("env-secret-1"), "env-secret-1");
    EXPECT_TRUE(store.resolve_secret("ONLY_ENV").has_value());
    EXPECT_EQ(store.mask_secret_values("v=env-secret-1"), "v=***");
}

TEST_F(Secrets, AllowListRefusesUndeclaredNames) {
    env["A"] = "value-a";
    env["B"] = "value-b";
    stored("B", "stored-b");
    Json manifest = Json::parse(R"({"requiredSecrets":["A", 7, null, "A"]})");
    // Until a list is installed, a name needs no declaration.
    EXPECT_TRUE(store.secret_allowed("B"));
    // The 7 and the null are skipped because they are not strings, while the repeated A stays in
    // the returned list.
    EXPECT_EQ(store.restrict_secrets_to_declared(&manifest), (std::vector<std::string>{"A", "A"}));
    EXPECT_TRUE(store.secret_allowed("A"));
    EXPECT_FALSE(store.secret_allowed("B"));
    // B has a value in the environment and in the credential store, yet it is refused, so its
    // reference stays as written.
    EXPECT_EQ(store.expand_secret_refs("${A}/${B}"), "value-a/${B}");
    EXPECT_EQ(store.resolve_secret("a"), std::nullopt);
    // A second installation is ignored.
    Json wider = Json::parse(R"({"requiredSecrets":["A","B"]})");
    // The return value lists the names of the manifest just passed, not the list in force, which
    // is still the first one.
    EXPECT_EQ(store.restrict_secrets_to_declared(&wider), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(store.resolve_secret("B"), std::nullopt);
}

TEST_F(Secrets, AllowListWithoutDeclarationsRefusesEverything) {
    env["A"] = "value-a";
    // A string where an array belongs, a missing key and a root that is no object are treated
    // alike: as a declaration of no names.
    for (const char* text : {R"({"requiredSecrets":"A"})", R"({})", R"([])"}) {
        Json manifest = Json::parse(text);
        // A new store is needed per manifest because the first installed list stays. Its lookup
        // answers whatever the name, so a none can only come from the allow list.
        SecretStore fresh{credentials, [](const std::string&) { return std::optional<std::string>("value-a"); }};
        EXPECT_TRUE(fresh.restrict_secrets_to_declared(&manifest).empty()) << text;
        EXPECT_EQ(fresh.resolve_secret("A"), std::nullopt) << text;
    }
    // A null manifest does not mean unrestricted; it installs an empty list too.
    EXPECT_TRUE(store.restrict_secrets_to_declared(nullptr).empty());
    EXPECT_EQ(store.resolve_secret("A"), std::nullopt);
}

TEST(ProcessEnvironment, NonEmptyVariableResolvesAndIsMasked) {
    ::setenv("KX_TEST_ENV_ONLY_SECRET", "env-only-value", 1);
    // With no lookup passed, the store reads the real process environment.
    SecretStore store{std::make_shared<MemoryCredentialStore>()};
    EXPECT_EQ(store.resolve_secret("KX_TEST_ENV_ONLY_SECRET"), "env-only-value");
    EXPECT_EQ(store.mask_secret_values("v=env-only-value"), "v=***");
    ::setenv("KX_TEST_ENV_ONLY_SECRET", "", 1);
    EXPECT_EQ(store.resolve_secret("KX_TEST_ENV_ONLY_SECRET"), std::nullopt);
    ::unsetenv("KX_TEST_ENV_ONLY_SECRET");
    // A variable name can neither contain an equals sign nor be empty, so both lookups give none.
    EXPECT_EQ(process_env_lookup("A=B"), std::nullopt);
    EXPECT_EQ(process_env_lookup(""), std::nullopt);
}

TEST(ProcessSecretStore, FreeFunctionsUseTheInstalledCredentialStore) {
    auto memory = std::make_shared<MemoryCredentialStore>();
    // The credential store is swapped for the whole process, so the previous one is kept and put
    // back at the end for the tests that follow.
    auto previous = set_process_credential_store(memory);
    ASSERT_TRUE(store_secret("KX_TEST_PROCESS_SECRET", "process-secret-42"));
    EXPECT_EQ(resolve_secret("KX_TEST_PROCESS_SECRET"), "process-secret-42");
    EXPECT_EQ(expand_secret_refs("pw=${KX_TEST_PROCESS_SECRET}"), "pw=process-secret-42");
    EXPECT_EQ(mask_secret_values("pw=process-secret-42"), "pw=***");
    ASSERT_TRUE(delete_secret("KX_TEST_PROCESS_SECRET"));
    EXPECT_EQ(expand_secret_refs("pw=${KX_TEST_PROCESS_SECRET}"), "pw=${KX_TEST_PROCESS_SECRET}");
    set_process_credential_store(previous);
}

}  // namespace
}  // namespace kx
