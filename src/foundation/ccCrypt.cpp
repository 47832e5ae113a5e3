/*
 * Implements the suite's text cipher and a settings file that migrates its entries. TBlockCipher
 * derives an AES-128 key from the MD5 of the key text and runs single blocks through two OpenSSL
 * contexts. Transform chains those blocks itself and masks a short tail, and the hex, blank-check
 * and INI-key wrappers build on it. TCryptIniFile's constructor reads the CryptINI version and
 * runs the upgrade steps in order, each a rewrite through ConvertKeys: step 1 enciphers every key
 * name and value, step 2 deciphers them again, so a file found at version 0 ends plain. The
 * sign-in helpers pair a daily key from the date with a one-time key from NewUniqueID.
 */
#include "foundation/ccCrypt.h"

#include "foundation/Globals.h"
#include "foundation/IniDocument.h"
#include "foundation/Utilities.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/LibCrypto.h"
#include "platform/os/RegionalSettings.h"

#include <array>
#include <memory>
#include <openssl/evp.h>

namespace cvl {

namespace {

constexpr int kBlock = 16;
using TBlock = std::array<unsigned char, kBlock>;

const QString kVersionSection = QStringLiteral("CryptINI");
const QString kVersionKey = QStringLiteral("Version");

// Every OpenSSL failure ends here, so no partly transformed result is returned.
[[noreturn]] void CipherFailure()
{
    throw Exception(QStringLiteral("The text cipher is not available (OpenSSL failed)."));
}

using TCtx = os::LibCryptoPtr<EVP_CIPHER_CTX>;

// AES-128 on single blocks under the MD5 digest of a key text; the chaining is done here.
class TBlockCipher
{
public:
    explicit TBlockCipher(QByteArrayView keyText)
    {
        std::array<unsigned char, EVP_MAX_MD_SIZE> key{};
        unsigned int keyLength = 0;
        // MD5 gives 16 bytes, exactly an AES-128 key; any other length is treated as a failure.
        if (CVL_LIBCRYPTO(EVP_Digest)(keyText.data(), static_cast<size_t>(keyText.size()),
                                      key.data(), &keyLength, CVL_LIBCRYPTO(EVP_md5)(),
                                      nullptr) != 1 ||
            keyLength != kBlock)
            CipherFailure();
        // Padding is off and ECB keeps no state between blocks, so each context serves every later
        // block of this cipher object.
        FEncrypt = MakeContext(key.data(), 1);
        FDecrypt = MakeContext(key.data(), 0);
        // The key bytes are wiped once both contexts hold the key.
        CVL_LIBCRYPTO(OPENSSL_cleanse)(key.data(), key.size());
    }

    TBlock Encrypt(const TBlock& in) const { return Run(FEncrypt.get(), in); }
    TBlock Decrypt(const TBlock& in) const { return Run(FDecrypt.get(), in); }

private:
    static TCtx MakeContext(const unsigned char* key, int encrypt)
    {
        TCtx ctx(CVL_LIBCRYPTO(EVP_CIPHER_CTX_new)());
        // With padding on, a decrypting context holds back each block until a later call, and
        // Run's check for 16 bytes out would fail.
        if (!ctx ||
            CVL_LIBCRYPTO(EVP_CipherInit_ex)(ctx.get(), CVL_LIBCRYPTO(EVP_aes_128_ecb)(), nullptr,
                                             key, nullptr, encrypt) != 1 ||
            CVL_LIBCRYPTO(EVP_CIPHER_CTX_set_padding)(ctx.get(), 0) != 1)
            CipherFailure();
        return ctx;
    }

    static TBlock Run(EVP_CIPHER_CTX* ctx, const TBlock& in)
    {
        TBlock out{};
        int length = 0;
        if (CVL_LIBCRYPTO(EVP_CipherUpdate)(ctx, out.data(), &length, in.data(), kBlock) != 1 ||
            length != kBlock)
            CipherFailure();
        return out;
    }

    TCtx FEncrypt;
    TCtx FDecrypt;
};

// Callers keep at + 16 within bytes; Transform loads only blocks below `whole`.
TBlock LoadBlock(const QByteArray& bytes, qsizetype at)
{
    TBlock block{};
    std::copy_n(reinterpret_cast<const unsigned char*>(bytes.constData()) + at, kBlock,
                block.begin());
    return block;
}

void StoreBlock(QByteArray& bytes, qsizetype at, const TBlock& block)
{
    std::copy_n(reinterpret_cast<const char*>(block.data()), kBlock, bytes.data() + at);
}

TBlock Xor(TBlock a, const TBlock& b)
{
    for (int i = 0; i < kBlock; ++i)
        a[i] ^= b[i];
    return a;
}

QByteArray Transform(QByteArrayView data, QByteArrayView keyText, bool encipher)
{
    const TBlockCipher cipher(keyText);
    QByteArray out = data.toByteArray();
    // The first chaining value is AES of the zero block, so it depends only on the key text.
    TBlock chain = cipher.Encrypt(TBlock{});
    const qsizetype whole = out.size() / kBlock * kBlock;
    for (qsizetype at = 0; at < whole; at += kBlock) {
        const TBlock in = LoadBlock(out, at);
        if (encipher) {
            chain = cipher.Encrypt(Xor(in, chain));
            StoreBlock(out, at, chain);
        } else {
            // Deciphering keeps the cipher block it read as the next chaining value, so after the
            // loop chain is the last cipher block in both directions and the tail masks match.
            StoreBlock(out, at, Xor(cipher.Decrypt(in), chain));
            chain = in;
        }
    }
    // The tail is masked, not padded, so the cipher text is as long as the text.
    const TBlock mask = cipher.Encrypt(chain);
    // With 20 bytes, one block is chained and 4 tail bytes are XORed with the first 4 mask bytes.
    // Under 16 bytes no block is chained and the mask is AES(AES(zero block)).
    for (qsizetype at = whole; at < out.size(); ++at)
        out[at] = static_cast<char>(out[at] ^ static_cast<char>(mask[at - whole]));
    return out;
}

// Empty, or only blanks and control characters.
bool IsBlank(QByteArrayView text)
{
    for (const char c : text) {
        // Bytes are compared unsigned so that Windows-1252 letters above 0x7F are not taken for
        // blanks.
        if (static_cast<unsigned char>(c) > 0x20)
            return false;
    }
    return true;
}

// Every distinct section name once, in file order: a name that appears twice names one section.
QStringList DistinctSections(const TIniDocument& doc)
{
    QStringList names;
    for (const QString& name : doc.Sections()) {
        // Compared case-blind, so section names that differ only in case are visited once.
        if (!names.contains(name, Qt::CaseInsensitive))
            names.append(name);
    }
    return names;
}

// Rewrites every key of the document through `convert` (names and values), keeping their order:
// the new key goes to the end of its section before the old one is removed.
void ConvertKeys(TIniDocument& doc, const std::function<QString(const QString&)>& convert)
{
    for (const QString& section : DistinctSections(doc)) {
        for (const QString& key : doc.Keys(section)) {
            // Read whole here: an enciphered value is twice as long as its text and may exceed
            // what a plain read hands out.
            const QString value =
                TIniDocument::Unquote(doc.Value(section, key).value_or(QString()));
            // Only key names and values are converted; section names stay as they are.
            doc.SetValue(section, convert(key), convert(value));
            doc.RemoveKey(section, key);
        }
    }
}

} // namespace

QByteArray EncipherBytes(QByteArrayView data, QByteArrayView keyText)
{
    return Transform(data, keyText, true);
}

QByteArray DecipherBytes(QByteArrayView data, QByteArrayView keyText)
{
    return Transform(data, keyText, false);
}

QByteArray EncryptToHex(QByteArrayView data, QByteArrayView keyText)
{
    // Blank data gives an empty hex text instead of enciphered blanks.
    if (IsBlank(data))
        return {};
    return StrToHex(EncipherBytes(data, keyText));
}

QByteArray DecryptFromHex(QByteArrayView hex, QByteArrayView keyText)
{
    if (IsBlank(hex))
        return {};
    // HexToStr drops an odd last hex digit before deciphering.
    return DecipherBytes(HexToStr(hex.toByteArray()), keyText);
}

QString EncryptIniText(QByteArrayView text)
{
    if (IsBlank(text))
        return {};
    return QString::fromLatin1(EncryptToHex(text, GetIniCipherKey()));
}

QString DecryptIniText(QByteArrayView hex)
{
    if (IsBlank(hex))
        return {};
    // The deciphered bytes are read back from the ANSI code page.
    return os::FromAnsi(DecryptFromHex(hex, GetIniCipherKey()));
}

TCryptIniFile::TCryptIniFile(const QString& fileName) : TIniFile(fileName)
{
    // A missing or non-numeric version reads as 0 and runs both steps; version 1 runs only the
    // second; 2 or more runs none.
    const int version =
        StrToIntDef(ReadString(kVersionSection, kVersionKey, QStringLiteral("0")), 0);
    if (version < 1)
        UpgradeCryptIniToV1();
    if (version < 2)
        UpgradeCryptIniToV2();
}

// Each step is one atomic rewrite, so a file is always wholly at one version: a step that fails
// leaves the file as the step found it.
void TCryptIniFile::UpgradeCryptIniToV1()
{
    Modify([](TIniDocument& doc) {
        // Each name and value becomes its enciphered hex, then Version=1 is written in plain text;
        // blank names and values encipher to empty.
        ConvertKeys(doc, [](const QString& text) { return EncryptIniText(os::ToAnsi(text)); });
        doc.SetValue(kVersionSection, kVersionKey, QStringLiteral("1"));
        return true;
    });
}

void TCryptIniFile::UpgradeCryptIniToV2()
{
    Modify([](TIniDocument& doc) {
        // The version key goes first, so the deciphering pass does not take the plain number for
        // hex.
        doc.RemoveKey(kVersionSection, kVersionKey);
        ConvertKeys(doc, [](const QString& text) { return DecryptIniText(os::ToAnsi(text)); });
        doc.SetValue(kVersionSection, kVersionKey, QStringLiteral("2"));
        return true;
    });
}

QString TCryptIniFile::ReadStringSecure(const QString& section, const QString& name,
                                        const QString& def) const
{
    // The name is looked up in enciphered form. The default goes through DecryptIniText like a
    // stored value, so it must be enciphered hex, or blank for an empty result.
    const QString stored = ReadString(section, EncryptIniText(os::ToAnsi(name)), def);
    return DecryptIniText(os::ToAnsi(stored));
}

void TCryptIniFile::WriteStringSecure(const QString& section, const QString& name,
                                      const QString& value)
{
    // Both name and value are stored enciphered, which ReadStringSecure reverses.
    WriteString(section, EncryptIniText(os::ToAnsi(name)), EncryptIniText(os::ToAnsi(value)));
}

QByteArray DailyKeyText(const QDate& date)
{
    const QString separator(os::RegionalSettings::DateSeparator());
    // Day, year, month with the regional separator: with '/', the key text has the shape
    // dd/yyyy/MM, 10 characters.
    return os::ToAnsi(QString(date.toString(QStringLiteral("dd")) + separator +
                              date.toString(QStringLiteral("yyyy")) + separator +
                              date.toString(QStringLiteral("MM"))));
}

QByteArray EncryptWithDailyKey(QByteArrayView data)
{
    return StrToHex(EncipherBytes(data, DailyKeyText(QDate::currentDate())));
}

QByteArray EncryptLoginSecret(QByteArrayView data)
{
    TGlobal& global = GlobalObject();
    // A fresh 29-character id, so each call enciphers under a different key.
    const QByteArray oneTimeKey = os::ToAnsi(NewUniqueID());
    // LastAccess is written before the data is enciphered; if that write throws, no token is
    // returned.
    global.SetLastAccess(QString::fromLatin1(EncryptWithDailyKey(oneTimeKey)));
    return StrToHex(EncipherBytes(data, oneTimeKey));
}

} // namespace cvl
