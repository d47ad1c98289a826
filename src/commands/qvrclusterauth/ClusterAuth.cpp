// Making keys and a certificate.
#include "commands/qvrclusterauth/ClusterAuth.h"

#include "config/HostName.h"
#include "util/Debug.h"
#include "util/Files.h"
#include "util/QvError.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

namespace qvrclusterauth {

namespace {

// Builds the key material in a draft directory beside the target and renames it into place when it
// is complete. qvr_cluster_auth makes the draft and fill puts the files into it; a failure is
// thrown as QvError, and one catch block removes the draft. require reports from OpenSSL's error
// queue and requireCreated from errno, so each has to follow the call it judges directly.
constexpr int ValidDays = 3650;
// X.509 limits a common name to 64 characters and OpenSSL refuses a longer one, so the host name
// is cut to this length.
constexpr int CommonNameLength = 64;
// With its top bit set, a number of 127 bits is never zero and fills 16 octets, within the 20 that
// X.509 allows for a serial number.
constexpr int SerialNumberBits = 127;
constexpr mode_t PrivateMode = 0600;
constexpr mode_t PublicMode = 0644;
constexpr mode_t DirectoryMode = 0755;

// The release function is part of the type, so the object is freed on every way out of a scope,
// also when require throws halfway.
template <class T, auto Release>
using Owned = std::unique_ptr<T, decltype([](T* object) { Release(object); })>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;

void require(bool made)
{
    if (!made)
        throw QvError(formatted("%s: The keys cannot be made: %s.\n", dprintf_command(),
                                ERR_error_string(ERR_get_error(), nullptr)));
}

void requireCreated(bool created, const string& path)
{
    if (!created)
        throw QvError(formatted("%s: Cannot create %s: %s.\n", dprintf_command(), path.c_str(), errorText(errno)));
}

Certificate selfSigned(EVP_PKEY* key)
{
    Certificate owned(X509_new());
    X509* const certificate = owned.get();
    const Owned<BIGNUM, BN_free> serial(BN_new());
    require(certificate && serial && BN_rand(serial.get(), SerialNumberBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
    X509_NAME* const name = X509_get_subject_name(certificate);
    const string host = localHostName().substr(0, CommonNameLength);
    // The chain stops at the first failure, whose error require then reports. The order counts:
    // the name needs its entry before it is copied as the issuer, and the signature comes last
    // because it covers all the other fields.
    require(X509_set_version(certificate, X509_VERSION_3) &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) &&
            X509_gmtime_adj(X509_getm_notBefore(certificate), 0) &&
            X509_time_adj_ex(X509_getm_notAfter(certificate), ValidDays, 0, nullptr) &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()),
                                       host.length(), -1, 0) &&
            X509_set_issuer_name(certificate, name) && X509_set_pubkey(certificate, key) &&
            X509_sign(certificate, key, EVP_sha256()));
    return owned;
}

template <class Writer>
void writePem(const string& path, mode_t mode, Writer write)
{
    // Encoding into memory first keeps a failure of OpenSSL apart from a failure to write, and no
    // file is begun for the former.
    const Owned<BIO, BIO_free> memory(BIO_new(BIO_s_secmem()));
    require(memory && write(memory.get()));
    char* text = nullptr;
    // The text points into the buffer of the BIO, which therefore has to live until the file is
    // written.
    const size_t length = BIO_get_mem_data(memory.get(), &text);
    requireCreated(writeFile(path, {text, length}, mode), path);
}

void fill(const string& directory)
{
    const Key key(EVP_EC_gen("P-256"));
    require(key != nullptr);
    const Certificate certificate = selfSigned(key.get());
    writePem(directory + "/private_key.pem", PrivateMode,
             [&](BIO* to) { return PEM_write_bio_PrivateKey(to, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    writePem(directory + "/public_key.pem", PublicMode, [&](BIO* to) { return PEM_write_bio_PUBKEY(to, key.get()); });
    writePem(directory + "/certificate.pem", PublicMode,
             [&](BIO* to) { return PEM_write_bio_X509(to, certificate.get()); });
    const string authorized = directory + "/authorized_keys";
    requireCreated(mkdir(authorized.c_str(), DirectoryMode) == 0, authorized);
}

} // namespace

void qvr_cluster_auth(const string& directory)
{
    const string parent = dirname_qv(directory);
    // Only this one level is made; the directory above it has to exist.
    requireCreated(mkdir(parent.c_str(), DirectoryMode) == 0 || errno == EEXIST, parent);
    // A place beside the target keeps both on one file system, as rename requires. mkdtemp
    // replaces the X's within the string, so draft then holds the real name.
    string draft = directory + ".XXXXXX";
    requireCreated(mkdtemp(draft.data()), directory);
    try {
        fill(draft);
        // mkdtemp gives the owner alone access, and that is widened only once everything is in
        // place. rename replaces an empty directory but fails with ENOTEMPTY or EEXIST on one that
        // holds something, which is what protects existing keys.
        if (chmod(draft.c_str(), DirectoryMode) == 0 && rename(draft.c_str(), directory.c_str()) == 0)
            return;
        requireCreated(errno == ENOTEMPTY || errno == EEXIST, directory);
        throw QvError(formatted("%s: %s holds keys already. Remove it to make new ones.\n", dprintf_command(),
                                directory.c_str()));
    } catch (const QvError&) {
        std::error_code ignored;
        // With an error code this does not throw for a failed removal, so the caller gets the
        // error that led here.
        std::filesystem::remove_all(draft.c_str(), ignored);
        throw;
    }
}

} // namespace qvrclusterauth
