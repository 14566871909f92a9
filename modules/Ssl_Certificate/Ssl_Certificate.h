// The TLS key and certificate a new server makes for itself: a 4,096-bit RSA private key as a
// PKCS#1 PEM file, and a self-signed X.509 v3 certificate for it as a second PEM file (subject and
// issuer "CN=...,O=...,C=...", serial 0x31, valid 2024-01-01 to 2074-01-01 UTC, not a CA, key usage
// digital signature and certificate signing, SHA-256 signature).
//
// Both return 0 or an Mbed TLS error code (-1 when the output file cannot be created) and log
// nothing. Each output goes to a temporary file in the same folder, synced and renamed over the
// target, so a failure leaves no partial file and an existing one is replaced whole. The key file
// is private (0600); the certificate gets 0666 less the umask.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int32_t VESK_SSL_RSA_KEY_BITS = 4096;

int32_t generate_rsa_private_key_pem(std::string_view output_file, std::string_view seed_str);

int32_t generate_certificate_pem(std::string_view out_cert_file_path, std::string_view in_rsa_private_key_pem_file_path,
                                 std::string_view common_name, std::string_view organization,
                                 std::string_view country, std::string_view seed_str);
