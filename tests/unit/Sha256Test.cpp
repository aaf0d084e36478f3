// The backup's checksum: FIPS 180-4's own examples, and every length around
// the padding's one-block and two-block cases against sha256sum's answer.

#include "app/Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::span<const char> Of(const std::string& text) {
    return {text.data(), text.size()};
}

TEST(Sha256, GivesTheStandardsDigests) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(Sha256Hex(Of(text)), digest) << text.size() << " bytes";
}

// 55, 56 and 64 bytes are where the padding needs a second block; the system's
// sha256sum says what each digest must be.
TEST(Sha256, AgreesWithSha256sumAroundEveryPaddingCase) {
    for (const std::size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 2055u, 32999u}) {
        std::string text(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            text[i] = static_cast<char>((i * 131 + 7) % 256);
        char name[] = "/tmp/velcadi-sha-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), length), static_cast<ssize_t>(length));
        close(fd);
        const std::string command = std::string("sha256sum ") + name;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[128] = {};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        pclose(pipe);
        unlink(name);
        EXPECT_EQ(Sha256Hex(Of(text)), std::string(line, 64)) << length << " bytes";
    }
}

} // namespace
