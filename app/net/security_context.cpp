/*
 * Creates the device's RSA key and self-signed certificate with OpenSSL, and converts between PEM
 * text and the bare base64 bodies that StoredSecurityContext holds. generateSecurityContext runs
 * the chain: a key, a request signed with it, a certificate filled from that request, then both
 * written to memory, stripped of armour and fingerprinted. certificatePem and privateKeyPem go the
 * other way and wrap a stored body in armour again. A refused OpenSSL step surfaces through check
 * as a SecurityContextError.
 */
#include "net/security_context.h"

#include "core/product.h"

#include <QCryptographicHash>
#include <QStringList>
#include <ctime>
#include <memory>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>

namespace {

// Makes a stateless unique_ptr deleter out of an OpenSSL free function, so that a throw from check
// halfway through releases what was already built.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T *p) const { Free(p); }
};
template <typename T, auto Free> using Owned = std::unique_ptr<T, Deleter<Free>>;

using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using ReqPtr = Owned<X509_REQ, X509_REQ_free>;
using NamePtr = Owned<X509_NAME, X509_NAME_free>;
using CertPtr = Owned<X509, X509_free>;
using BioPtr = Owned<BIO, BIO_free_all>;

constexpr unsigned int keyBits = 2048;
constexpr unsigned int publicExponent = 65537;
constexpr long validityDays = 15330;
constexpr qsizetype pemLineLength = 64;

// Drains the library's error queue into the exception, so the cause is not lost.
[[noreturn]] void fail(const char *step) {
    QStringList reasons;
    while (const unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        reasons.append(QString::fromLatin1(buf));
    }
    QString message = QString::fromLatin1(step) + QStringLiteral(" failed");
    // With nothing queued the message ends at the step, as in "X509_new failed"; otherwise the
    // reasons follow, oldest first.
    if (!reasons.isEmpty())
        message += QStringLiteral(": ") + reasons.join(QStringLiteral("; "));
    throw SecurityContextError(message);
}

// OpenSSL signals failure with 0 or, in some EVP calls, a negative number. Success is not always
// 1: X509_sign returns the signature's size, so the test must be for a positive value.
void check(int result, const char *step) {
    if (result <= 0)
        fail(step);
}

// The overload for calls that return a pointer; it hands the pointer back, so a call can be
// checked and wrapped in its owner in one expression.
template <typename T> T *check(T *result, const char *step) {
    if (!result)
        fail(step);
    return result;
}

PkeyPtr generateKey() {
    // The default generator is a DRBG seeded from the operating system's secure random source.
    PkeyCtxPtr ctx(check(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), "EVP_PKEY_CTX_new_from_name"));
    // The context must be set up for key generation before it accepts the size and exponent
    // parameters.
    check(EVP_PKEY_keygen_init(ctx.get()), "EVP_PKEY_keygen_init");
    unsigned int bits = keyBits;
    unsigned int e = publicExponent;
    // The array stores the addresses of bits and e, not their values, so both locals must live
    // until the parameters have been set.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &e),
        OSSL_PARAM_construct_end(),
    };
    check(EVP_PKEY_CTX_set_params(ctx.get(), params), "EVP_PKEY_CTX_set_params");
    // Starts as null so that EVP_PKEY_generate allocates the key; the caller then owns it through
    // PkeyPtr.
    EVP_PKEY *key = nullptr;
    check(EVP_PKEY_generate(ctx.get(), &key), "EVP_PKEY_generate");
    return PkeyPtr(key);
}

NamePtr subjectName() {
    NamePtr name(check(X509_NAME_new(), "X509_NAME_new"));
    const std::string cn = productName().toStdString();
    const std::pair<const char *, std::string> entries[] = {
        {"CN", cn}, {"O", {}}, {"OU", {}}, {"L", {}}, {"ST", {}}, {"C", {}},
    };
    // Position -1 with set 0 appends each attribute as a separate element, so the name keeps the
    // order of the table.
    for (const auto &[field, value] : entries) {
        // A plain string type, not an MBSTRING_* one: those enforce the attribute's minimum length
        // (two characters for C), which would reject the empty values.
        check(X509_NAME_add_entry_by_txt(name.get(), field, V_ASN1_UTF8STRING,
                                         reinterpret_cast<const unsigned char *>(value.data()),
                                         int(value.size()), -1, 0),
              "X509_NAME_add_entry_by_txt");
    }
    return name;
}

ReqPtr makeRequest(EVP_PKEY *key) {
    ReqPtr req(check(X509_REQ_new(), "X509_REQ_new"));
    // The version field counts from zero: 0 stands for version 1 of the request format.
    check(X509_REQ_set_version(req.get(), 0), "X509_REQ_set_version");
    // OpenSSL copies the name, so the temporary may be freed at the end of this statement.
    check(X509_REQ_set_subject_name(req.get(), subjectName().get()), "X509_REQ_set_subject_name");
    check(X509_REQ_set_pubkey(req.get(), key), "X509_REQ_set_pubkey");
    // Signing comes last because the signature covers the version, subject and public key set
    // above.
    check(X509_REQ_sign(req.get(), key, EVP_sha256()), "X509_REQ_sign");
    return req;
}

CertPtr selfSign(X509_REQ *req, EVP_PKEY *key) {
    CertPtr cert(check(X509_new(), "X509_new"));
    check(X509_set_version(cert.get(), X509_VERSION_3), "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1), "ASN1_INTEGER_set");
    const X509_NAME *subject = check(X509_REQ_get_subject_name(req), "X509_REQ_get_subject_name");
    // The same name as issuer and subject, and a signature by the key whose public half is stored,
    // make the certificate self-signed.
    check(X509_set_issuer_name(cert.get(), subject), "X509_set_issuer_name");
    check(X509_set_subject_name(cert.get(), subject), "X509_set_subject_name");
    // Both ends from one instant; the end lies past 2049 and is then written as GeneralizedTime.
    time_t now = time(nullptr);
    check(X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now), "X509_time_adj_ex");
    check(X509_time_adj_ex(X509_getm_notAfter(cert.get()), validityDays, 0, &now), "X509_time_adj_ex");
    check(X509_set_pubkey(cert.get(), check(X509_REQ_get0_pubkey(req), "X509_REQ_get0_pubkey")),
          "X509_set_pubkey");
    // Must follow every setter: changing a field afterwards would leave a signature that no longer
    // matches.
    check(X509_sign(cert.get(), key, EVP_sha256()), "X509_sign");
    return cert;
}

QString bioText(BIO *bio) {
    char *data = nullptr;
    // Yields a pointer into the BIO's own buffer, without a terminating zero. The text is
    // therefore copied by size while the BIO is still alive.
    const long size = BIO_get_mem_data(bio, &data);
    return QString::fromLatin1(data, size);
}

QString pemOf(const QString &label, const QString &body) {
    QStringList lines;
    lines.append(QStringLiteral("-----BEGIN %1-----").arg(label));
    // A body of 130 characters becomes lines of 64, 64 and 2; an empty one leaves just the two
    // armour lines.
    for (qsizetype i = 0; i < body.size(); i += pemLineLength)
        lines.append(body.mid(i, pemLineLength));
    lines.append(QStringLiteral("-----END %1-----").arg(label));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

StoredSecurityContext generateSecurityContext() {
    // Errors left on this thread by earlier OpenSSL use would otherwise turn up in the message
    // that fail builds.
    ERR_clear_error();
    const PkeyPtr key = generateKey();
    const ReqPtr req = makeRequest(key.get());
    const CertPtr cert = selfSign(req.get(), key.get());

    // The traditional form is PKCS#1 ("RSA PRIVATE KEY"), which is what peers expect.
    BioPtr keyBio(check(BIO_new(BIO_s_mem()), "BIO_new"));
    check(
        PEM_write_bio_PrivateKey_traditional(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
        "PEM_write_bio_PrivateKey_traditional");
    BioPtr certBio(check(BIO_new(BIO_s_mem()), "BIO_new"));
    check(PEM_write_bio_X509(certBio.get(), cert.get()), "PEM_write_bio_X509");

    // Kept in a variable because it is used twice: for the stored body and for the fingerprint,
    // which strips the armour itself.
    const QString certText = bioText(certBio.get());
    return StoredSecurityContext{
        .privateKey = stripPemArmour(bioText(keyBio.get())),
        .certificate = stripPemArmour(certText),
        .certificateHash = certificateFingerprint(certText),
    };
}

QString certificateFingerprint(const QString &pemOrBody) {
    // Hashes the decoded DER bytes, so line breaks and armour do not affect the result. Aborting
    // on a bad character matters: the lenient mode would skip it and yield the fingerprint of
    // different bytes.
    const auto decoded = QByteArray::fromBase64Encoding(stripPemArmour(pemOrBody).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw SecurityContextError(QStringLiteral("The certificate is not valid base64"));
    return QString::fromLatin1(QCryptographicHash::hash(*decoded, QCryptographicHash::Sha1).toHex());
}

QString stripPemArmour(const QString &pem) {
    QString normalized = pem;
    // Without this, text with Windows line ends would keep a carriage return at the end of each
    // body line.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QString body;
    for (const QStringView line : QStringView(normalized).split(QLatin1Char('\n'))) {
        // The base64 alphabet has no hyphen, so this test cannot drop a body line. A bare body
        // passes through unchanged.
        if (!line.isEmpty() && !line.startsWith(QLatin1String("-----")))
            body += line;
    }
    return body;
}

QString certificatePem(const StoredSecurityContext &context) {
    return pemOf(QStringLiteral("CERTIFICATE"), context.certificate);
}

QString privateKeyPem(const StoredSecurityContext &context) {
    // The label has to match the PKCS#1 form written by generateSecurityContext, since PEM readers
    // choose the key format by it.
    return pemOf(QStringLiteral("RSA PRIVATE KEY"), context.privateKey);
}
