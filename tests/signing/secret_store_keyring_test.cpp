// Integration with the real Secret Service: the test re-runs its own binary inside a
// private D-Bus session with a throw-away, unlocked gnome-keyring and a temporary
// HOME, so a developer's own keyring is never touched.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "signing/secret_store.hpp"
#include "signing_test_util.hpp"

extern char** environ;

namespace kx {
namespace {

// Set only in the environment of the spawned copy; it tells that copy to run the store checks
// instead of spawning again.
constexpr const char* kChildFlag = "KX_KEYRING_CHILD";

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all(path);
    std::size_t start = 0;
    // The bound is inclusive so that an empty last entry, which means the current folder, is tried
    // too. For "/bin:" the first entry ends at 4, start becomes 5, which equals the size, and the
    // second entry is empty; then start is 6 and the loop ends.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::filesystem::path candidate = std::filesystem::path(all.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// What runs inside the private session.
void check_real_store() {
    const std::string name = "KX_IT_DB_PASS";
    const std::string value = "real-store-secret";
    // An environment lookup that finds nothing, so a resolved value can only have come from the
    // credential store.
    auto no_env = [](const std::string&) { return std::optional<std::string>{}; };
    SecretStore designer{system_credential_store(), no_env};
    auto stored = designer.store_secret(name, value);
    ASSERT_TRUE(stored) << stored.error();

    // A fresh process state: nothing known yet, the value comes from the keyring.
    SecretStore runner{system_credential_store(), no_env};
    // Order matters: masking covers only values this store object has met, so the text passes
    // unchanged until resolve_secret has fetched the value.
    EXPECT_EQ(runner.mask_secret_values(value), value);
    EXPECT_EQ(runner.resolve_secret(name), value);
    EXPECT_EQ(runner.expand_secret_refs("password=${ KX_IT_DB_PASS }"), "password=" + value);
    EXPECT_EQ(runner.mask_secret_values("login failed for " + value), "login failed for ***");

    ASSERT_TRUE(runner.store_secret(name, "replaced-secret"));
    EXPECT_EQ(runner.resolve_secret(name), "replaced-secret");

    ASSERT_TRUE(runner.delete_secret(name));
    EXPECT_EQ(runner.resolve_secret(name), std::nullopt);
    auto again = runner.delete_secret(name);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No matching credential found");
    // Replaced and deleted values stay masked, since they may still turn up in later output.
    EXPECT_EQ(runner.mask_secret_values(value + " replaced-secret"), "*** ***");
}

TEST(KeyringIntegration, SecretSetInTheRealStoreResolvesAndIsMasked) {
    if (std::getenv(kChildFlag)) {
        check_real_store();
        return;
    }
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send", "timeout"}) {
        if (!on_path(tool)) {
            // A missing tool is a failure in CI, where a skip could go unnoticed, but only a skip
            // on other machines.
            if (in_ci()) FAIL() << tool << " is not installed";
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    testing_util::TempFolder temp;
    std::filesystem::path run = temp.path / "run";
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    // The link is resolved here because /proc/self/exe would name a different program once read
    // from the shell.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    // Polls until the secrets service owns its bus name, giving up with 91 after 100 sleeps of 0.1
    // s, about ten seconds. The final exec replaces the shell with the test binary, so that
    // binary's exit code is the one passed back.
    const std::string script =
        "printf %s throwaway-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90; "
        "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do "
        "i=$((i+1)); [ $i -gt 100 ] && { echo 'keyring did not come up' >&2; exit 91; }; sleep 0.1; done; "
        "exec \"$@\"";
    // The time limit is 120 s, with a kill 5 s later if needed. Unsetting the display and bus
    // variables cuts the run off from the desktop session. The second "sh" fills $0, so "$@"
    // starts with the test binary.
    std::vector<std::string> args = {
        "timeout", "-k", "5", "120", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS",
        "HOME=" + temp.path.string(), "XDG_RUNTIME_DIR=" + run.string(),
        "XDG_DATA_HOME=" + (temp.path / "data").string(), "XDG_CONFIG_HOME=" + (temp.path / "config").string(),
        "XDG_CACHE_HOME=" + (temp.path / "cache").string(), std::string(kChildFlag) + "=1",
        "dbus-run-session", "--", "sh", "-c", script, "sh", self,
        "--gtest_filter=KeyringIntegration.SecretSetInTheRealStoreResolvesAndIsMasked"};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // null entry ends the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "timeout", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the keyring run was killed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the keyring run failed (124: time limit, 90/91: keyring not started)";
}

}  // namespace
}  // namespace kx
