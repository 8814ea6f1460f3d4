/*
 * Checks a freshly generated security context: its RSA key, self-signed certificate, fingerprint,
 * PEM and JSON forms, and its way through persistence. One context is generated before the tests
 * and decoded once with OpenSSL; the tests read these shared results and leave them unchanged. The
 * certificate and key are examined through OpenSSL's own parsers and again through Qt's TLS
 * classes, so the generator is not judged by its own helpers alone. The last test stores the same
 * context in a temporary directory and reads it back, directly and through an app container.
 */
#include "core/app_container.h"
#include "core/model/stored_security_context.h"
#include "core/persistence_service.h"
#include "net/security_context.h"
#include "net/security_context_notifier.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace {

// Makes an OpenSSL free function part of the type. The deleter holds no state, and unique_ptr
// skips it for a null pointer, so a failed parse can be wrapped directly.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T *p) const { Free(p); }
};
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using DecoderPtr = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
// Frees the elements as well as the stack. Deleter calls its function with one argument, so the
// element destructor has to be supplied here.
void freeSequence(ASN1_SEQUENCE_ANY *seq) {
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
}
using SequencePtr = std::unique_ptr<ASN1_SEQUENCE_ANY, Deleter<freeSequence>>;

// Malformed input, line breaks included, gives an empty array instead of a partial decode. Callers
// therefore see bad text as missing data.
QByteArray strictBase64(const QString &body) {
    auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// Returns null when the bytes do not parse. d2i_X509 advances the pointer it is given, hence the
// local p.
CertPtr parseCertificate(const QByteArray &der) {
    auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    return CertPtr(d2i_X509(nullptr, &p, der.size()));
}

// Accepts only the key type's own structure, which for RSA is PKCS#1, and only a full key pair.
// Returns null on failure; otherwise the caller owns the key.
PkeyPtr decodePrivateKey(const QByteArray &der) {
    EVP_PKEY *key = nullptr;
    // The context keeps the address of key and fills it during decoding, so key is declared first
    // and outlives the context.
    DecoderPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR,
                                                 nullptr, nullptr));
    if (!ctx)
        return nullptr;
    auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    size_t len = size_t(der.size());
    // Decoding moves p and reduces len, so both are local copies. Freeing a key that is still null
    // does nothing.
    if (!OSSL_DECODER_from_data(ctx.get(), &p, &len)) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return PkeyPtr(key);
}

// Expects text with bare \n line ends: an existing \r\n would become \r\r\n.
QString withCrLf(QString text) {
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

} // namespace

class TestSecurityContext : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this first and skips the tests when it fails, so they use cert_ and key_
    // without null checks.
    void initTestCase() {
        // The clock is read on both sides of the generation, giving validity() the bounds for the
        // start time.
        createdAfter_ = time(nullptr);
        context_ = generateSecurityContext();
        createdBefore_ = time(nullptr);
        der_ = strictBase64(context_.certificate);
        QVERIFY(!der_.isEmpty());
        cert_ = parseCertificate(der_);
        QVERIFY(cert_);
        key_ = decodePrivateKey(strictBase64(context_.privateKey));
        QVERIFY2(key_, "privateKey is not a PKCS#1 RSAPrivateKey");
    }

    void storedTextsAreBareBodies_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("pattern");
        // Neither dashes nor blanks are admitted, so a value still carrying its PEM armour fails.
        const QString base64 = QStringLiteral("^[A-Za-z0-9+/]+={0,2}$");
        QTest::newRow("privateKey") << context_.privateKey << base64;
        QTest::newRow("certificate") << context_.certificate << base64;
        // A SHA-1 digest has 20 bytes, written as 40 lower-case hex digits.
        QTest::newRow("certificateHash") << context_.certificateHash << QStringLiteral("^[0-9a-f]{40}$");
    }
    void storedTextsAreBareBodies() {
        QFETCH(QString, value);
        QFETCH(QString, pattern);
        QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(value.left(80)));
    }

    void certificateFields() {
        X509 *cert = cert_.get();
        QCOMPARE(X509_get_version(cert), long(X509_VERSION_3));
        QCOMPARE(ASN1_INTEGER_get(X509_get0_serialNumber(cert)), 1L);
        QCOMPARE(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
        QCOMPARE(X509_get_ext_count(cert), 0);
        // Self-signed: the signature verifies with the certificate's own key.
        QCOMPARE(X509_verify(cert, X509_get0_pubkey(cert)), 1);
    }

    void subjectAndIssuer() {
        // The order is part of the expectation, and the five attributes after the common name must
        // be present though empty.
        const X509_NAME *subject = X509_get_subject_name(cert_.get());
        const int expectedNids[] = {NID_commonName,   NID_organizationName,    NID_organizationalUnitName,
                                    NID_localityName, NID_stateOrProvinceName, NID_countryName};
        // Comes before the loop: a failed QCOMPARE returns, so expectedNids is never indexed past
        // its end.
        QCOMPARE(X509_NAME_entry_count(subject), int(std::size(expectedNids)));
        for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
            const X509_NAME_ENTRY *entry = X509_NAME_get_entry(subject, i);
            QCOMPARE(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), expectedNids[i]);
            const ASN1_STRING *data = X509_NAME_ENTRY_get_data(entry);
            const QByteArray value(reinterpret_cast<const char *>(ASN1_STRING_get0_data(data)),
                                   ASN1_STRING_length(data));
            QCOMPARE(value, i == 0 ? QByteArray("Lumivex") : QByteArray());
        }
        // Same attributes in the same order, byte for byte.
        const X509_NAME *issuer = X509_get_issuer_name(cert_.get());
        const char *subjectDer = nullptr;
        const char *issuerDer = nullptr;
        size_t subjectLen = 0;
        size_t issuerLen = 0;
        // The get0 call lends a pointer into the name's own encoding, so nothing is freed here.
        QVERIFY(
            X509_NAME_get0_der(subject, reinterpret_cast<const unsigned char **>(&subjectDer), &subjectLen));
        QVERIFY(X509_NAME_get0_der(issuer, reinterpret_cast<const unsigned char **>(&issuerDer), &issuerLen));
        QCOMPARE(QByteArray(issuerDer, qsizetype(issuerLen)), QByteArray(subjectDer, qsizetype(subjectLen)));
    }

    void validity() {
        const ASN1_TIME *notBefore = X509_get0_notBefore(cert_.get());
        const ASN1_TIME *notAfter = X509_get0_notAfter(cert_.get());
        int days = 0;
        int seconds = 0;
        // The difference comes split into whole days and leftover seconds, so both parts are
        // needed to prove an exact length. A certificate made on 1 January 2025 would end on 22
        // December 2066.
        QVERIFY(ASN1_TIME_diff(&days, &seconds, notBefore, notAfter));
        QCOMPARE(days, 15330);
        QCOMPARE(seconds, 0);
        // Starts at creation.
        tm start{};
        QVERIFY(ASN1_TIME_to_tm(notBefore, &start));
        // ASN.1 times are in UTC; mktime would read the fields as local time and shift the result
        // by the zone's offset.
        const time_t startSeconds = timegm(&start);
        // Both bounds are inclusive because all three times are whole seconds and may fall within
        // the same one.
        QVERIFY(startSeconds >= createdAfter_);
        QVERIFY(startSeconds <= createdBefore_);
        // Past 2049 a validity time must be GeneralizedTime.
        QCOMPARE(ASN1_STRING_type(notAfter), V_ASN1_GENERALIZEDTIME);
    }

    void rsaKey() {
        EVP_PKEY *pub = X509_get0_pubkey(cert_.get());
        QCOMPARE(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
        QCOMPARE(EVP_PKEY_get_bits(pub), 2048);
        BIGNUM *e = nullptr;
        // Allocates a new number because e is null, and the caller must free it; the certificate's
        // public key is only borrowed.
        QVERIFY(EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_E, &e));
        const BnPtr exponent(e);
        QCOMPARE(BN_get_word(exponent.get()), 65537UL);
        // Compared with 1 because errors and differing key types give negative values, which would
        // pass as true.
        QCOMPARE(EVP_PKEY_eq(pub, key_.get()), 1);
        QCOMPARE(X509_check_private_key(cert_.get(), key_.get()), 1);
    }

    // PKCS#1 RSAPrivateKey: a SEQUENCE of nine INTEGERs, version 0 first, then the modulus and the public
    // exponent. (PKCS#8 would hold an algorithm SEQUENCE and an OCTET STRING instead.)
    void privateKeyIsPkcs1() {
        const QByteArray der = strictBase64(context_.privateKey);
        auto *p = reinterpret_cast<const unsigned char *>(der.constData());
        const SequencePtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, der.size()));
        QVERIFY(seq);
        // The parser leaves p just behind what it consumed, so this shows that nothing trails the
        // SEQUENCE.
        QCOMPARE(p, reinterpret_cast<const unsigned char *>(der.constData()) + der.size());
        QCOMPARE(sk_ASN1_TYPE_num(seq.get()), 9);
        // The type check must precede integerAt, which reads the integer member of a union.
        for (int i = 0; i < 9; ++i)
            QCOMPARE(ASN1_TYPE_get(sk_ASN1_TYPE_value(seq.get(), i)), V_ASN1_INTEGER);
        // Each call allocates a new number; the returned pointer frees it at the end of the
        // statement using it.
        const auto integerAt = [&](int i) {
            return BnPtr(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq.get(), i)->value.integer, nullptr));
        };
        QVERIFY(BN_is_zero(integerAt(0).get()));
        BIGNUM *n = nullptr;
        QVERIFY(EVP_PKEY_get_bn_param(X509_get0_pubkey(cert_.get()), OSSL_PKEY_PARAM_RSA_N, &n));
        const BnPtr modulus(n);
        QCOMPARE(BN_cmp(integerAt(1).get(), modulus.get()), 0);
        QCOMPARE(BN_get_word(integerAt(2).get()), 65537UL);
    }

    // The digest covers the decoded DER bytes, not the Base64 text stored in the context.
    void fingerprintIsSha1OfDer() {
        const QString expected =
            QString::fromLatin1(QCryptographicHash::hash(der_, QCryptographicHash::Sha1).toHex());
        QCOMPARE(context_.certificateHash, expected);
    }

    void fingerprintIgnoresArmourAndLineEnds_data() {
        QTest::addColumn<QString>("text");
        const QString pem = certificatePem(context_);
        QTest::newRow("bare body") << context_.certificate;
        QTest::newRow("PEM") << pem;
        QTest::newRow("PEM, CRLF") << withCrLf(pem);
        QTest::newRow("PEM, trailing newline") << pem + QLatin1Char('\n');
        // The blank lines are added before the conversion, so they too end in CRLF.
        QTest::newRow("PEM, CRLF, blank lines") << withCrLf(QLatin1Char('\n') + pem + QStringLiteral("\n\n"));
    }
    void fingerprintIgnoresArmourAndLineEnds() {
        QFETCH(QString, text);
        QCOMPARE(certificateFingerprint(text), context_.certificateHash);
    }

    // The asterisk and the blank lie outside the Base64 alphabet. A lenient decoder would drop
    // them and return a fingerprint of the remaining bytes, so an exception is required.
    void fingerprintRejectsBrokenBase64() {
        QVERIFY_THROWS_EXCEPTION(SecurityContextError,
                                 certificateFingerprint(QStringLiteral("MII*not base64")));
    }

    void pemTexts_data() {
        QTest::addColumn<QString>("pem");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("body");
        QTest::newRow("certificate") << certificatePem(context_) << QStringLiteral("CERTIFICATE")
                                     << context_.certificate;
        QTest::newRow("private key") << privateKeyPem(context_) << QStringLiteral("RSA PRIVATE KEY")
                                     << context_.privateKey;
    }
    void pemTexts() {
        QFETCH(QString, pem);
        QFETCH(QString, label);
        QFETCH(QString, body);
        const QStringList lines = pem.split(QLatin1Char('\n'));
        // Guards the index lines.size() - 2 used below.
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.first(), QStringLiteral("-----BEGIN %1-----").arg(label));
        // The END line must be the very last item: a trailing newline would make split add an
        // empty one.
        QCOMPARE(lines.last(), QStringLiteral("-----END %1-----").arg(label));
        for (qsizetype i = 1; i < lines.size() - 2; ++i)
            QCOMPARE(lines[i].size(), 64);
        QVERIFY(lines[lines.size() - 2].size() >= 1 && lines[lines.size() - 2].size() <= 64);
        QCOMPARE(stripPemArmour(pem), body);
    }

    // What the TLS server and the peer clients load.
    void qtTlsLoadsPemTexts() {
        const QSslCertificate cert(certificatePem(context_).toLatin1(), QSsl::Pem);
        QVERIFY(!cert.isNull());
        QCOMPARE(QString::fromLatin1(cert.digest(QCryptographicHash::Sha1).toHex()),
                 context_.certificateHash);
        QCOMPARE(cert.subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("Lumivex")});
        QVERIFY(cert.isSelfSigned());
        const QSslKey key(privateKeyPem(context_).toLatin1(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
        QVERIFY(!key.isNull());
        QCOMPARE(key.length(), 2048);
    }

    // The serial number is fixed at 1, so it cannot tell two certificates apart; the new key does.
    // The final check ties the second hash to the second certificate.
    void eachGenerationIsNew() {
        const StoredSecurityContext other = generateSecurityContext();
        QVERIFY(other.privateKey != context_.privateKey);
        QVERIFY(other.certificate != context_.certificate);
        QVERIFY(other.certificateHash != context_.certificateHash);
        QCOMPARE(certificateFingerprint(other.certificate), other.certificateHash);
    }

    void textFormHidesPrivateKey() {
        const QString text = context_.toText();
        QVERIFY(!text.contains(context_.privateKey));
        QCOMPARE(text, QStringLiteral("StoredSecurityContext(privateKey: <redacted>, certificate: %1, "
                                      "certificateHash: %2)")
                           .arg(context_.certificate, context_.certificateHash));
    }

    // Comparing the whole dump fixes the key order and the absence of blanks as well as the
    // values.
    void jsonForm() {
        const Json json = context_.toJson();
        QCOMPARE(QString::fromStdString(json.dump()),
                 QStringLiteral(R"({"privateKey":"%1","certificate":"%2","certificateHash":"%3"})")
                     .arg(context_.privateKey, context_.certificate, context_.certificateHash));
        QCOMPARE(StoredSecurityContext::fromJson(json), context_);
        Json missing = json;
        missing.erase("certificateHash");
        QVERIFY_THROWS_EXCEPTION(MappingError, StoredSecurityContext::fromJson(missing));
    }

    void loadRequiresAllThreeKeys_data() {
        QTest::addColumn<QString>("missingKey");
        // An empty missingKey marks the row in which nothing is removed.
        QTest::newRow("complete") << QString();
        QTest::newRow("no key") << QStringLiteral("key");
        QTest::newRow("no cert") << QStringLiteral("cert");
        QTest::newRow("no fingerprint") << QStringLiteral("fingerprint");
    }
    void loadRequiresAllThreeKeys() {
        QFETCH(QString, missingKey);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Each row opens its own directory, so a key removed in one row cannot affect the next.
        // dir is declared first and so outlives the service using it.
        auto persistence = std::make_shared<PersistenceService>(
            PreferenceStore::open(dir.filePath(QStringLiteral("prefs.json"))),
            dir.filePath(QStringLiteral("records")), dir.filePath(QStringLiteral("tmp")));
        persistence->storeIdentity(context_.privateKey, context_.certificate, context_.certificateHash);
        if (!missingKey.isEmpty()) {
            persistence->preferences().remove(missingKey);
            QVERIFY_THROWS_EXCEPTION(StateError, loadStoredSecurityContext(*persistence));
            return;
        }
        QCOMPARE(loadStoredSecurityContext(*persistence), context_);
        // The container receives the same service, so its notifier must start with the identity
        // just stored.
        AppContainer::Overrides overrides;
        overrides.persistence = persistence;
        AppContainer container(std::move(overrides));
        QCOMPARE(container.get<SecurityContextNotifier>().state(), context_);
    }

private:
    StoredSecurityContext context_;
    QByteArray der_;
    CertPtr cert_;
    PkeyPtr key_;
    time_t createdAfter_ = 0;
    time_t createdBefore_ = 0;
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestSecurityContext)
#include "tst_security_context.moc"
