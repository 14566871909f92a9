// The one place that knows which Mbed TLS it is built against. Mbed TLS 2.28 and 3.x differ in
// key parsing, certificate serial numbers, hashing, key derivation, the minimum protocol version,
// library start-up and the codes that mean "call again"; every such call goes through here,
// switched on MBEDTLS_VERSION_NUMBER, so the rest of the code reads the same on both.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/version.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

constexpr int64_t VESK_SHA256_SIZE = 32;

// Process start-up the library needs before any key, certificate or TLS work (3.x: the PSA crypto
// core). Safe to call more than once. Returns 0 or an Mbed TLS error code.
int vesk_mbedtls_library_init();

// Parses a PEM (with its terminating zero byte counted in `key_count`) or DER private key without
// a password; 3.x also wants the random generator for blinding.
int vesk_mbedtls_pk_parse_key(mbedtls_pk_context &key, const uint8_t *key_bytes, size_t key_count,
                              mbedtls_ctr_drbg_context &ctr_drbg);

// Sets the certificate's serial number from its big-endian bytes.
int vesk_mbedtls_x509write_crt_set_serial(mbedtls_x509write_cert &crt, const uint8_t *serial, size_t serial_count);

// TLS 1.2 is the oldest version either end will speak.
void vesk_mbedtls_ssl_conf_min_tls12(mbedtls_ssl_config &config);

// Key exchange on the cheap curves first (X25519, then P-256). 2.28 offers P-521 first, which costs
// a handshake several milliseconds on each end; every curve stays allowed, so older peers still agree
// on one. 3.x already prefers these.
void vesk_mbedtls_ssl_conf_fast_curves(mbedtls_ssl_config &config);

// True when both sessions carry the same ticket, not empty: a session that was resumed with the
// ticket offered, and no new one given.
bool vesk_mbedtls_ssl_session_same_ticket(const mbedtls_ssl_session &a, const mbedtls_ssl_session &b);

// SHA-256 of `count` bytes into `out` (VESK_SHA256_SIZE bytes). Returns 0 or an error code.
int vesk_mbedtls_sha256(const uint8_t *data, size_t count, uint8_t *out);

// PBKDF2 with HMAC-SHA256, `out_count` bytes of derived key. Returns 0 or an error code.
int vesk_mbedtls_pbkdf2_hmac_sha256(const uint8_t *password, size_t password_count, const uint8_t *salt,
                                    size_t salt_count, uint32_t iterations, uint8_t *out, size_t out_count);

// True for the results of a TLS read, write or handshake step that only mean "nothing more can be
// done right now, call again with the same arguments": want read, want write, an asynchronous or a
// cryptographic operation in progress, and on 3.x the notice of a TLS 1.3 session ticket.
bool vesk_mbedtls_ssl_is_call_again(int result);
