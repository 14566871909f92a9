// The calls that differ between Mbed TLS 2.28 and 3.x (see the header).
#include "base/Vesk_Mbedtls_Compat.h"

#include <cstring>
#include <iterator>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/error.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha256.h>

#if MBEDTLS_VERSION_NUMBER >= 0x03000000 && defined(MBEDTLS_PSA_CRYPTO_C)
#include <psa/crypto.h>
#endif

// Returns 0 on success, also in builds without PSA, where there is nothing to start. A PSA status
// is a separate error type, so a failure is turned into one generic Mbed TLS code that callers can
// handle like the other results here.
int vesk_mbedtls_library_init() {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000 && defined(MBEDTLS_PSA_CRYPTO_C)
    // TLS 1.3 and the PSA-backed key code refuse to work before this.
    if (psa_crypto_init() != PSA_SUCCESS) return MBEDTLS_ERR_ERROR_GENERIC_ERROR;
#endif
    return 0;
}

// The password is passed as null with length 0, so an encrypted key fails to parse. From 3.0 the
// library also wants a random source for its private-key arithmetic; before that `ctr_drbg` goes
// unused.
int vesk_mbedtls_pk_parse_key(mbedtls_pk_context &key, const uint8_t *key_bytes, size_t key_count,
                              mbedtls_ctr_drbg_context &ctr_drbg) {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    return mbedtls_pk_parse_key(&key, key_bytes, key_count, nullptr, 0, mbedtls_ctr_drbg_random, &ctr_drbg);
#else
    (void)ctr_drbg;
    return mbedtls_pk_parse_key(&key, key_bytes, key_count, nullptr, 0);
#endif
}

// `serial` is read as a big-endian number. The older branch goes through a bignum, which drops
// leading zero bytes; the raw call takes the bytes as they are.
int vesk_mbedtls_x509write_crt_set_serial(mbedtls_x509write_cert &crt, const uint8_t *serial, size_t serial_count) {
#if MBEDTLS_VERSION_NUMBER >= 0x03040000
    return mbedtls_x509write_crt_set_serial_raw(&crt, const_cast<uint8_t *>(serial), serial_count);
#else
    mbedtls_mpi number;
    mbedtls_mpi_init(&number);
    int ret = mbedtls_mpi_read_binary(&number, serial, serial_count);
    if (ret == 0) ret = mbedtls_x509write_crt_set_serial(&crt, &number);
    // Reached on success and failure alike; the certificate keeps its own copy of the number.
    mbedtls_mpi_free(&number);
    return ret;
#endif
}

void vesk_mbedtls_ssl_conf_min_tls12(mbedtls_ssl_config &config) {
#if MBEDTLS_VERSION_NUMBER >= 0x03020000
    mbedtls_ssl_conf_min_tls_version(&config, MBEDTLS_SSL_VERSION_TLS1_2);
#else
    // The protocol numbers TLS 1.2 as 3.3, hence major 3 with minor 3.
    mbedtls_ssl_conf_min_version(&config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
#endif
}

// From 3.0 on this changes nothing and the library's own group order stands. Before that, the
// order of the list is the order of preference.
void vesk_mbedtls_ssl_conf_fast_curves(mbedtls_ssl_config &config) {
#if MBEDTLS_VERSION_NUMBER < 0x03000000 && defined(MBEDTLS_ECP_C)
    // The list must outlive the configuration; built once from what this library supports.
    static mbedtls_ecp_group_id curves[32];
    static bool curves_built = false;
    if (!curves_built) {
        size_t count = 0;
        const mbedtls_ecp_group_id preferred[] = {MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1};
        // The lookup gives null for a curve the library was built without, which keeps it out of
        // the list.
        for (mbedtls_ecp_group_id id : preferred)
            if (mbedtls_ecp_curve_info_from_grp_id(id)) curves[count++] = id;
        // The two preferred curves are skipped since they are already in. `count + 1` keeps a slot
        // for the terminator: at count 31, 32 < 32 fails, so index 31 stays free for NONE.
        for (const mbedtls_ecp_group_id *id = mbedtls_ecp_grp_id_list(); *id != MBEDTLS_ECP_DP_NONE; id++)
            if (*id != MBEDTLS_ECP_DP_CURVE25519 && *id != MBEDTLS_ECP_DP_SECP256R1 && count + 1 < std::size(curves))
                curves[count++] = *id;
        curves[count] = MBEDTLS_ECP_DP_NONE;
        curves_built = true;
    }
    mbedtls_ssl_conf_curves(&config, curves);
#else
    (void)config;
#endif
}

bool vesk_mbedtls_ssl_session_same_ticket(const mbedtls_ssl_session &a, const mbedtls_ssl_session &b) {
#if defined(MBEDTLS_SSL_SESSION_TICKETS) && MBEDTLS_VERSION_NUMBER >= 0x03000000
    size_t count = a.MBEDTLS_PRIVATE(ticket_len);
    const unsigned char *a_ticket = a.MBEDTLS_PRIVATE(ticket), *b_ticket = b.MBEDTLS_PRIVATE(ticket);
    // Sessions without a ticket never match, not even each other; the length and null checks come
    // before the bytes are compared.
    return count > 0 && count == b.MBEDTLS_PRIVATE(ticket_len) && a_ticket && b_ticket &&
           std::memcmp(a_ticket, b_ticket, count) == 0;
#elif defined(MBEDTLS_SSL_SESSION_TICKETS)
    return a.ticket_len > 0 && a.ticket_len == b.ticket_len && a.ticket && b.ticket &&
           std::memcmp(a.ticket, b.ticket, a.ticket_len) == 0;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

int vesk_mbedtls_sha256(const uint8_t *data, size_t count, uint8_t *out) {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    return mbedtls_sha256(data, count, out, 0);
#else
    // The last argument 0 selects SHA-256 rather than SHA-224, so `out` needs room for 32 bytes.
    return mbedtls_sha256_ret(data, count, out, 0);
#endif
}

int vesk_mbedtls_pbkdf2_hmac_sha256(const uint8_t *password, size_t password_count, const uint8_t *salt,
                                    size_t salt_count, uint32_t iterations, uint8_t *out, size_t out_count) {
#if MBEDTLS_VERSION_NUMBER >= 0x03030000
    return mbedtls_pkcs5_pbkdf2_hmac_ext(MBEDTLS_MD_SHA256, password, password_count, salt, salt_count,
                                         iterations, (uint32_t)out_count, out);
#else
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The final 1 asks for HMAC buffers, which PBKDF2 needs. If setup fails, the derivation is
    // skipped and that error is returned.
    int ret = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
    if (ret == 0) {
        ret = mbedtls_pkcs5_pbkdf2_hmac(&md, password, password_count, salt, salt_count, iterations,
                                        (uint32_t)out_count, out);
    }
    mbedtls_md_free(&md);
    return ret;
#endif
}

// False does not mean failure: 0 and positive byte counts give false too.
bool vesk_mbedtls_ssl_is_call_again(int result) {
    switch (result) {
    case MBEDTLS_ERR_SSL_WANT_READ:
    case MBEDTLS_ERR_SSL_WANT_WRITE:
    case MBEDTLS_ERR_SSL_ASYNC_IN_PROGRESS:
    case MBEDTLS_ERR_SSL_CRYPTO_IN_PROGRESS:
#ifdef MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET
    // Signals that a TLS 1.3 ticket arrived instead of application data; the connection goes on.
    // Libraries without this code skip the case.
    case MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET:
#endif
        return true;
    default:
        return false;
    }
}
