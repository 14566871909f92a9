// Key and certificate generation over Mbed TLS (see the header).
#include "Ssl_Certificate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509.h>
#include <mbedtls/x509_crt.h>

#include "base/Vesk_Mbedtls_Compat.h"
#include "base/Vesk_Print.h"

namespace {

// Both entry points initialise a Generator, run a helper that returns at the first error, and then
// free the contexts whatever the result. Each helper seeds the random generator before anything
// draws from it, and creates its Output_File only once the key is generated or the certificate is
// signed, so an earlier failure never touches the folder. The certificate step reads its key from
// a file, so a key must have been written first.
constexpr size_t PEM_BUFFER_SIZE = 4096;
constexpr int RSA_PUBLIC_EXPONENT = 65537;
constexpr uint8_t CERTIFICATE_SERIAL = 0x31;
constexpr const char *CERTIFICATE_NOT_BEFORE = "20240101000000";
constexpr const char *CERTIFICATE_NOT_AFTER = "20740101000000";

// =================================================================================================
// Output files: a temporary file beside the target, synced, then renamed over it
// =================================================================================================

struct Output_File {
    // Zero or more means a temporary file exists that must be closed and removed or committed; -1
    // means no cleanup is left for output_file_discard.
    int fd = -1;
    std::string temporary_path;
    std::string final_path;
};

bool output_file_create(Output_File &file, std::string_view path, mode_t mode) {
    // The C calls below stop at the first zero byte, so a path with one inside would name a
    // different file.
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    file.final_path.assign(path);
    file.temporary_path = file.final_path + ".tmp-XXXXXX";
    // Replaces the six X characters in place, so temporary_path then holds the real name that the
    // later unlink and rename calls use.
    file.fd = ::mkostemp(file.temporary_path.data(), O_CLOEXEC);  // made 0600
    if (file.fd < 0) return false;
    if (::fchmod(file.fd, mode) != 0) {
        ::close(file.fd);
        ::unlink(file.temporary_path.c_str());
        file.fd = -1;
        return false;
    }
    return true;
}

void output_file_discard(Output_File &file) {
    // Makes a repeated call do nothing, so a caller may discard after a commit whether or not it
    // succeeded.
    if (file.fd < 0) return;
    ::close(file.fd);
    ::unlink(file.temporary_path.c_str());
    file.fd = -1;
}

bool output_file_commit(Output_File &file, const uint8_t *bytes, size_t count) {
    size_t written = 0;
    // A short write only advances the offset: 1,000 of 3,000 bytes taken leaves 2,000 for the next
    // pass. A result of zero counts as failure, since retrying it could loop forever.
    while (written < count) {
        ssize_t r = ::write(file.fd, bytes + written, count - written);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            output_file_discard(file);
            return false;
        }
        written += (size_t)r;
    }
    // The data must be on disk before the rename; otherwise a crash could leave the target name on
    // an empty or partial file.
    if (::fsync(file.fd) != 0) {
        output_file_discard(file);
        return false;
    }
    ::close(file.fd);
    // From here output_file_discard would do nothing, so a failed rename has to unlink the
    // temporary file itself.
    file.fd = -1;
    if (::rename(file.temporary_path.c_str(), file.final_path.c_str()) != 0) {
        ::unlink(file.temporary_path.c_str());
        return false;
    }
    // The rename itself must reach the disk too.
    size_t slash = file.final_path.rfind('/');
    // "certs/a.pem" gives "certs/", "/a.pem" gives "/", and a plain "a.pem" gives ".".
    std::string folder = slash == std::string::npos ? std::string(".") : file.final_path.substr(0, slash + 1);
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so failing to open or sync the folder does not turn the
    // result into a failure.
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return true;
}

// The umask can only be read by setting it, so it is put to 0 and then restored.
mode_t current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool read_whole_file(std::string_view path, std::string &content) {
    content.clear();
    if (path.find('\0') != std::string_view::npos) return false;
    std::string path_z(path);
    int fd = ::open(path_z.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[16384];
    bool ok = true;
    for (;;) {
        ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        // End of file and an error both end the loop, but only an error clears ok; content then
        // keeps what was read before it.
        if (r < 0) ok = false;
        if (r <= 0) break;
        content.append(chunk, (size_t)r);
    }
    ::close(fd);
    mbedtls_platform_zeroize(chunk, sizeof chunk);
    return ok;
}

// =================================================================================================
// Generation
// =================================================================================================

struct Generator {
    mbedtls_pk_context key;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctr_drbg;
    mbedtls_x509write_cert crt;
};

void generator_init(Generator &g) {
    mbedtls_pk_init(&g.key);
    mbedtls_entropy_init(&g.entropy);
    mbedtls_ctr_drbg_init(&g.ctr_drbg);
    mbedtls_x509write_crt_init(&g.crt);
}

void generator_free(Generator &g) {
    mbedtls_x509write_crt_free(&g.crt);
    mbedtls_pk_free(&g.key);
    mbedtls_ctr_drbg_free(&g.ctr_drbg);
    mbedtls_entropy_free(&g.entropy);
}

int generator_seed(Generator &g, std::string_view seed_str) {
    int ret = vesk_mbedtls_library_init();
    if (ret != 0) return ret;
    // seed_str is only mixed in as personalisation data; the randomness comes from the entropy
    // context, so equal seeds do not repeat a key.
    return mbedtls_ctr_drbg_seed(&g.ctr_drbg, mbedtls_entropy_func, &g.entropy,
                                 (const unsigned char *)seed_str.data(), seed_str.size());
}

int32_t key_generate(Generator &g, std::string_view output_file, std::string_view seed_str) {
    int ret = generator_seed(g, seed_str);
    if (ret != 0) return ret;
    ret = mbedtls_pk_setup(&g.key, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA));
    if (ret != 0) return ret;
    ret = mbedtls_rsa_gen_key(mbedtls_pk_rsa(g.key), mbedtls_ctr_drbg_random, &g.ctr_drbg,
                              (unsigned int)VESK_SSL_RSA_KEY_BITS, RSA_PUBLIC_EXPONENT);
    if (ret != 0) return ret;

    Output_File file;
    if (!output_file_create(file, output_file, 0600)) return -1;

    unsigned char pem[PEM_BUFFER_SIZE] = {};
    ret = mbedtls_pk_write_key_pem(&g.key, pem, sizeof pem);
    if (ret == 0 && !output_file_commit(file, pem, std::strlen((const char *)pem))) ret = MBEDTLS_ERR_PK_FILE_IO_ERROR;
    // After a commit this does nothing; it removes the temporary file when writing the PEM text
    // failed and no commit was tried.
    output_file_discard(file);
    mbedtls_platform_zeroize(pem, sizeof pem);
    return ret;
}

int32_t certificate_generate(Generator &g, std::string_view out_cert_file_path, std::string_view key_path,
                             const std::string &subject, std::string_view seed_str) {
    int ret = generator_seed(g, seed_str);
    if (ret != 0) return ret;

    std::string key_text;
    if (!read_whole_file(key_path, key_text)) return MBEDTLS_ERR_PK_FILE_IO_ERROR;
    // Mbed TLS wants the closing zero byte counted in the length of PEM text, hence the + 1.
    ret = vesk_mbedtls_pk_parse_key(g.key, (const uint8_t *)key_text.c_str(), key_text.size() + 1, g.ctr_drbg);
    mbedtls_platform_zeroize(key_text.data(), key_text.size());
    if (ret != 0) return ret;

    mbedtls_x509write_crt_set_md_alg(&g.crt, MBEDTLS_MD_SHA256);
    if ((ret = mbedtls_x509write_crt_set_subject_name(&g.crt, subject.c_str())) != 0) return ret;
    // The same name and the same key on both sides make the certificate self-signed.
    if ((ret = mbedtls_x509write_crt_set_issuer_name(&g.crt, subject.c_str())) != 0) return ret;
    mbedtls_x509write_crt_set_version(&g.crt, MBEDTLS_X509_CRT_VERSION_3);
    // The write context keeps a pointer to g.key, not a copy, so the key must stay alive until the
    // PEM text is made.
    mbedtls_x509write_crt_set_subject_key(&g.crt, &g.key);
    mbedtls_x509write_crt_set_issuer_key(&g.crt, &g.key);
    if ((ret = vesk_mbedtls_x509write_crt_set_serial(g.crt, &CERTIFICATE_SERIAL, 1)) != 0) return ret;
    if ((ret = mbedtls_x509write_crt_set_validity(&g.crt, CERTIFICATE_NOT_BEFORE, CERTIFICATE_NOT_AFTER)) != 0) return ret;
    if ((ret = mbedtls_x509write_crt_set_basic_constraints(&g.crt, 0, -1)) != 0) return ret;
    // The key identifiers are derived from the keys, so they come after those are set.
    if ((ret = mbedtls_x509write_crt_set_subject_key_identifier(&g.crt)) != 0) return ret;
    if ((ret = mbedtls_x509write_crt_set_authority_key_identifier(&g.crt)) != 0) return ret;
    ret = mbedtls_x509write_crt_set_key_usage(&g.crt, MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_KEY_CERT_SIGN);
    if (ret != 0) return ret;

    unsigned char pem[PEM_BUFFER_SIZE] = {};
    // Signing happens here, with the issuer key, so every field must be set by now.
    ret = mbedtls_x509write_crt_pem(&g.crt, pem, sizeof pem, mbedtls_ctr_drbg_random, &g.ctr_drbg);
    if (ret != 0) return ret;

    Output_File file;
    // fchmod does not apply the umask, so it is taken off by hand: a umask of 022 gives 0644.
    if (!output_file_create(file, out_cert_file_path, 0666 & ~current_umask())) return -1;
    if (!output_file_commit(file, pem, std::strlen((const char *)pem))) return MBEDTLS_ERR_X509_FILE_IO_ERROR;
    return 0;
}

}  // namespace

int32_t generate_rsa_private_key_pem(std::string_view output_file, std::string_view seed_str) {
    Generator g;
    generator_init(g);
    int32_t ret = key_generate(g, output_file, seed_str);
    generator_free(g);
    return ret;
}

int32_t generate_certificate_pem(std::string_view out_cert_file_path, std::string_view in_rsa_private_key_pem_file_path,
                                 std::string_view common_name, std::string_view organization,
                                 std::string_view country, std::string_view seed_str) {
    std::string subject = vesk_print("CN=%,O=%,C=%", common_name, organization, country);
    Generator g;
    generator_init(g);
    int32_t ret = certificate_generate(g, out_cert_file_path, in_rsa_private_key_pem_file_path, subject, seed_str);
    generator_free(g);
    return ret;
}
