// Key and certificate generation, checked from outside with the openssl command line and the TLS
// library's own parsers. A 4,096-bit key takes a while to make, so the generated pair is made
// once per run of the suite; the failure paths use a quick 2,048-bit key made by openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "Ssl_Certificate.h"
#include "Test_Files.h"
#include "Tls_Test_Helpers.h"
#include "base/Vesk_Mbedtls_Compat.h"

namespace {

mode_t file_mode(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

using vesk_test::file_exists;

// Every file in the folder, by name.
std::vector<std::string> folder_names(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// =================================================================================================
// The generated pair
// =================================================================================================

class Ssl_Certificate_Generated : public ::testing::Test {
protected:
    static vesk_test::Scratch_Folder *dir;
    static std::string key_path, cert_path;
    static int32_t key_result, cert_result;
    static mode_t key_mode_before;

    static void SetUpTestSuite() {
        dir = new vesk_test::Scratch_Folder();
        key_path = dir->path + "ssl_private_key.pem";
        cert_path = dir->path + "ssl_certificate.pem";
        // A stale, world-readable key file longer than the new one: it must be replaced whole and
        // end up private.
        vesk_test::write_file(key_path, std::string(6000, '#'));
        ::chmod(key_path.c_str(), 0644);
        key_mode_before = file_mode(key_path);
        key_result = generate_rsa_private_key_pem(key_path, "vesk_key_generator_");
        cert_result = generate_certificate_pem(cert_path, key_path, "Vesk Vcs", "Quellmoor", "PT", "vesk_cert_generator");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
};

vesk_test::Scratch_Folder *Ssl_Certificate_Generated::dir = nullptr;
std::string Ssl_Certificate_Generated::key_path;
std::string Ssl_Certificate_Generated::cert_path;
int32_t Ssl_Certificate_Generated::key_result = -1;
int32_t Ssl_Certificate_Generated::cert_result = -1;
mode_t Ssl_Certificate_Generated::key_mode_before = 0;

TEST_F(Ssl_Certificate_Generated, openssl_reads_the_certificate_the_server_presents) {
    ASSERT_EQ(key_result, 0);
    ASSERT_EQ(cert_result, 0);
    std::string text;
    ASSERT_EQ(tls_test_run({"openssl", "x509", "-in", cert_path, "-noout", "-text"}, text), 0) << text;

    const char *expected[] = {
        "Version: 3 (0x2)",
        "Serial Number: 49 (0x31)",
        "Signature Algorithm: sha256WithRSAEncryption",
        "Issuer: CN = Vesk Vcs, O = Quellmoor, C = PT",
        "Subject: CN = Vesk Vcs, O = Quellmoor, C = PT",
        "Not Before: Jan  1 00:00:00 2024 GMT",
        "Not After : Jan  1 00:00:00 2074 GMT",
        "Public-Key: (4096 bit)",
        "Exponent: 65537 (0x10001)",
        "CA:FALSE",
        "X509v3 Subject Key Identifier",
        "X509v3 Authority Key Identifier",
        "Digital Signature, Certificate Sign\n",
    };
    for (const char *line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // Subject and issuer key are the generated key.
    std::string cert_modulus, key_modulus;
    ASSERT_EQ(tls_test_run({"openssl", "x509", "-in", cert_path, "-noout", "-modulus"}, cert_modulus), 0);
    ASSERT_EQ(tls_test_run({"openssl", "rsa", "-in", key_path, "-noout", "-modulus"}, key_modulus), 0);
    EXPECT_EQ(cert_modulus, key_modulus);
    EXPECT_NE(cert_modulus.find("Modulus="), std::string::npos);
}

TEST_F(Ssl_Certificate_Generated, key_file_is_a_private_pkcs1_pem_key) {
    ASSERT_EQ(key_result, 0);
    EXPECT_EQ(key_mode_before, 0644u);
    EXPECT_EQ(file_mode(key_path), 0600u);

    std::string key_text = vesk_test::read_file(key_path);
    EXPECT_EQ(key_text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(key_text.find('#'), std::string::npos);  // nothing of the stale file is left
    EXPECT_NE(key_text.find("-----END RSA PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(key_text.find('\0'), std::string::npos);

    std::string check;
    EXPECT_EQ(tls_test_run({"openssl", "rsa", "-in", key_path, "-check", "-noout"}, check), 0) << check;
    EXPECT_NE(check.find("RSA key ok"), std::string::npos) << check;
    std::string text;
    ASSERT_EQ(tls_test_run({"openssl", "rsa", "-in", key_path, "-noout", "-text"}, text), 0);
    EXPECT_NE(text.find("Private-Key: (4096 bit"), std::string::npos) << text;

    // No temporary file is left beside them.
    EXPECT_EQ(folder_names(dir->path), (std::vector<std::string>{"ssl_certificate.pem", "ssl_private_key.pem"}));
}

TEST_F(Ssl_Certificate_Generated, tls_library_accepts_the_pair_as_a_server_identity) {
    ASSERT_EQ(key_result, 0);
    ASSERT_EQ(cert_result, 0);
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctr_drbg;
    mbedtls_pk_context key;
    mbedtls_x509_crt cert;
    mbedtls_ssl_config config;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&ctr_drbg);
    mbedtls_pk_init(&key);
    mbedtls_x509_crt_init(&cert);
    mbedtls_ssl_config_init(&config);

    EXPECT_EQ(vesk_mbedtls_library_init(), 0);
    EXPECT_EQ(mbedtls_ctr_drbg_seed(&ctr_drbg, mbedtls_entropy_func, &entropy, nullptr, 0), 0);
    std::string key_text = vesk_test::read_file(key_path);
    std::string cert_text = vesk_test::read_file(cert_path);
    EXPECT_EQ(vesk_mbedtls_pk_parse_key(key, (const uint8_t *)key_text.c_str(), key_text.size() + 1, ctr_drbg), 0);
    EXPECT_EQ(mbedtls_x509_crt_parse(&cert, (const unsigned char *)cert_text.c_str(), cert_text.size() + 1), 0);
    EXPECT_EQ(mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                          MBEDTLS_SSL_PRESET_DEFAULT),
              0);
    EXPECT_EQ(mbedtls_ssl_conf_own_cert(&config, &cert, &key), 0);
    EXPECT_EQ(std::string((const char *)cert.serial.p, cert.serial.len), "\x31");
    EXPECT_EQ(cert.version, 3);
    EXPECT_EQ(cert.valid_from.year, 2024);
    EXPECT_EQ(cert.valid_to.year, 2074);
    EXPECT_EQ(cert.subject_raw.len, cert.issuer_raw.len);
    EXPECT_EQ(std::memcmp(cert.subject_raw.p, cert.issuer_raw.p, cert.subject_raw.len), 0);

    mbedtls_ssl_config_free(&config);
    mbedtls_x509_crt_free(&cert);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&ctr_drbg);
    mbedtls_entropy_free(&entropy);
}

// =================================================================================================
// Certificates from an existing key, and failures
// =================================================================================================

class Ssl_Certificate_From_Key : public ::testing::Test {
protected:
    vesk_test::Scratch_Folder dir;
    std::string key_path;

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        key_path = dir.path + "ssl_private_key.pem";
        std::string out;
        ASSERT_EQ(tls_test_run({"openssl", "genrsa", "-traditional", "-out", key_path, "2048"}, out), 0) << out;
    }

    int32_t make(const std::string &cert_path, const std::string &from_key) {
        return generate_certificate_pem(cert_path, from_key, "Vesk Vcs", "Quellmoor", "PT", "vesk_cert_generator");
    }
};

TEST_F(Ssl_Certificate_From_Key, an_existing_certificate_is_replaced_whole) {
    std::string cert_path = dir.path + "ssl_certificate.pem";
    vesk_test::write_file(cert_path, std::string(8000, '#'));
    ASSERT_EQ(make(cert_path, key_path), 0);
    std::string cert_text = vesk_test::read_file(cert_path);
    EXPECT_EQ(cert_text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_LT(cert_text.size(), 4096u);
    EXPECT_EQ(cert_text.find('#'), std::string::npos);
    std::string end = "-----END CERTIFICATE-----\n";
    ASSERT_GE(cert_text.size(), end.size());
    EXPECT_EQ(cert_text.substr(cert_text.size() - end.size()), end);

    std::string text;
    ASSERT_EQ(tls_test_run({"openssl", "x509", "-in", cert_path, "-noout", "-subject"}, text), 0) << text;
    EXPECT_EQ(text, "subject=CN = Vesk Vcs, O = Quellmoor, C = PT\n");
    EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"ssl_certificate.pem", "ssl_private_key.pem"}));
}

TEST_F(Ssl_Certificate_From_Key, failures_return_a_code_and_write_no_certificate) {
    std::string garbage_key = dir.path + "garbage.pem";
    vesk_test::write_file(garbage_key, "-----BEGIN RSA PRIVATE KEY-----\nnot a key\n-----END RSA PRIVATE KEY-----\n");
    struct Case {
        const char *name;
        std::string cert_path, key_path;
    };
    const Case cases[] = {
        {"key file missing", dir.path + "a.pem", dir.path + "missing_key.pem"},
        {"key file not a key", dir.path + "b.pem", garbage_key},
        {"certificate folder missing", dir.path + "no_folder/c.pem", key_path},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(make(c.cert_path, c.key_path), 0);
        EXPECT_FALSE(file_exists(c.cert_path));
    }
    EXPECT_EQ(make(dir.path + "no_folder/c.pem", key_path), -1);
    EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"garbage.pem", "ssl_private_key.pem"}));
}
