/*
 * Checks the three password providers through the same password call. A file provider answers with
 * the file's first line, without its line ending, on every request, and refuses when the file is
 * missing. A descriptor provider answers from its descriptor and repeats that answer on later
 * requests. A callback provider built without a callback refuses. Secret is also checked: a
 * moved-from secret is empty, and clear empties it.
 */
#include "win/PasswordProvider.h"

#include "WinTestPki.h"
#include "support/common/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using namespace wintest;

std::string ask(win::PasswordProvider& provider, bool* ok = nullptr) {
    win::Secret secret;
    const bool answered = provider.password("file.p12", secret);
    if (ok) *ok = answered;
    // The string is built from the pointer and size, so every byte the secret holds is kept, not
    // only the bytes before a first NUL.
    return answered ? std::string(secret.c_str(), secret.size()) : std::string("<none>");
}

TEST(PasswordProviderTest, FileGivesItsFirstLineOnEveryRequest) {
    TempFolder folder;
    const std::filesystem::path dir(folder.path());
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"Plain", "pw-one", "pw-one"},
        {"NewlineEnded", "pw-two\n", "pw-two"},
        {"CrLf", "pw three\r\nsecond line\n", "pw three"},
        {"Empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "pw.txt", c.content);
        win::FilePasswordProvider provider((dir / "pw.txt").string());
        // Asked twice on each provider, so the answer must not depend on how many times the
        // provider was asked. In the "CrLf" case both the carriage return and the second line are
        // dropped.
        EXPECT_EQ(ask(provider), c.expected);
        EXPECT_EQ(ask(provider), c.expected);
    }
    win::FilePasswordProvider missing((dir / "missing.txt").string());
    bool ok = true;
    ask(missing, &ok);
    EXPECT_FALSE(ok);
}

TEST(PasswordProviderTest, DescriptorIsReadOnceAndAnswersLaterRequests) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string written = "fd-secret\nignored";
    ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
    ::close(fds[1]);
    win::DescriptorPasswordProvider provider(fds[0]);
    EXPECT_EQ(ask(provider), "fd-secret");
    // The pipe was emptied by the first request, so this answer can only come from what the
    // provider kept.
    EXPECT_EQ(ask(provider), "fd-secret");
    ::close(fds[0]);

    win::DescriptorPasswordProvider bad(-1);
    bool ok = true;
    ask(bad, &ok);
    EXPECT_FALSE(ok);
}

TEST(PasswordProviderTest, SecretMovesAndWipes) {
    win::Secret a("abc");
    win::Secret b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(std::string(b.c_str()), "abc");
    b.clear();
    EXPECT_TRUE(b.empty());
    win::CallbackPasswordProvider none(nullptr);
    bool ok = true;
    ask(none, &ok);
    EXPECT_FALSE(ok);
}

}  // namespace
