#pragma once
// Release keys and signatures made by Debian's minisign, in the Base64 forms the updater settings and
// release documents carry.
#include <sodium.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace quorix::test {

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

class ReleaseKeys {
public:
    explicit ReleaseKeys(const TempHome& home, const std::string& name = "release")
        : m_dir(home.path() / ("keys-" + name)) {
        std::filesystem::create_directories(m_dir);
        auto r = run_process({"/usr/bin/minisign", "-G", "-W", "-p", (m_dir / "key.pub").string(), "-s",
                              (m_dir / "key.sec").string()},
                             {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }

    // The "pubkey" setting: Base64 of the public key file.
    std::string pubkey() const { return base64(read_file(m_dir / "key.pub")); }

    // The release document's "signature" for `file`: Base64 of the signature file.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                     bool legacy = false) const {
        auto sig = m_dir / "out.minisig";
        std::vector<std::string> argv = {"/usr/bin/minisign", "-S", "-s", (m_dir / "key.sec").string(), "-m",
                                         file.string(), "-x", sig.string(), "-t", trusted_comment};
        if (legacy)
            argv.push_back("-l");
        auto r = run_process(argv, {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return base64(read_file(sig));
    }

private:
    std::filesystem::path m_dir;
};

} // namespace quorix::test
