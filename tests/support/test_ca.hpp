#pragma once
// Certificates made at test time: a CA, and server certificates it issues for chosen names.
#include <string>
#include <vector>

namespace quorix::test {

struct IssuedCertificate {
    std::string cert_pem;
    std::string key_pem;
};

class TestCa {
public:
    explicit TestCa(const std::string& common_name = "Quorix Test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& cert_pem() const { return m_cert_pem; }
    // A server certificate for these DNS names and IP addresses (subject alternative names).
    IssuedCertificate issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const;

private:
    struct Keys;
    Keys* m_keys;
    std::string m_cert_pem;
};

} // namespace quorix::test
