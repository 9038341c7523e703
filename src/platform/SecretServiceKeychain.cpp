/*
 * Keeps keychain items in the desktop's Secret Service through libsecret, while emptying an
 * earlier keychain one item at a time. Public operations first refuse names D-Bus cannot carry,
 * then hold mMutex for the whole sequence of steps, because a check followed by a write must not
 * interleave with another caller's. The private steps take no lock themselves and turn libsecret's
 * results into Keychain status codes. Finding, adding and updating first move the earlier item
 * over; removing deletes from both stores instead.
 */
#include "platform/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Log.h"

namespace platform {

// Owns one reference to the proxy, dropped in the destructor; a copy would drop it a second time,
// so copying is deleted.
struct SecretServiceKeychain::Service {
    explicit Service(SecretService* p) : proxy(p) {}
    ~Service() { g_object_unref(proxy); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    SecretService* proxy;
};

namespace {

const SecretSchema& schema() {
    static const SecretSchema kSchema = [] {
        // Zero-initialising ends the attribute list: libsecret reads attributes up to the first
        // one with a null name.
        SecretSchema s{};
        s.name = "kestrova.Keychain";
        // Without SECRET_SCHEMA_DONT_MATCH_NAME the schema name is part of the search, so changing
        // it would hide the items stored under the old one.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return kSchema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The table borrows the two texts, which outlive it.
Attributes attributes(const std::string& service, const std::string& account) {
    // A table made this way has no destroy functions, so unreferencing it frees neither keys nor
    // values; the casts below only satisfy GLib's void pointers.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
}

// D-Bus carries names as UTF-8 text without NUL bytes.
bool isName(const std::string& text) {
    // Given an explicit length, GLib counts a NUL inside it as invalid: the three bytes "a\0b"
    // fail, while empty text passes.
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The error's text names the operation and the bus's complaint, never an
// item's secret.
int failure(const char* operation, GError* error) {
    logf("keychain: the Secret Service could not %s an item: %s", operation,
         error ? error->message : "no reason given");
    // Frees the error through this local copy, so the caller's pointer must not be used again.
    g_clear_error(&error);
    return Keychain::kIoError;
}

// A bus the process is told of, or the one a systemd user session keeps;
// without either, no bus is started just to look.
bool sessionBusKnown() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime == '/' &&
           std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::open(
    std::shared_ptr<Keychain> earlier) {
    if (!sessionBusKnown()) {
        return nullptr;
    }
    GError* error = nullptr;
    SecretService* proxy = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!proxy) {
        logf("keychain: no Secret Service on the session bus (%s); items stay in the private file",
             error ? error->message : "no reason given");
        g_clear_error(&error);
        return nullptr;
    }
    return std::shared_ptr<SecretServiceKeychain>(
        new SecretServiceKeychain(std::make_unique<Service>(proxy), std::move(earlier)));
}

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<Service> service,
                                             std::shared_ptr<Keychain> earlier)
    : mService(std::move(service)), mEarlier(std::move(earlier)) {}

// Defined where Service is complete, since destroying the unique_ptr needs its destructor.
SecretServiceKeychain::~SecretServiceKeychain() = default;

int SecretServiceKeychain::lookup(const std::string& service, const std::string& account,
                                  std::string* data) {
    GError* error = nullptr;
    // No value and no error together mean that nothing matched, so the error is tested first. The
    // temporary attribute table lives until the call's full expression ends.
    SecretValue* value = secret_service_lookup_sync(mService->proxy, &schema(),
                                                    attributes(service, account).get(), nullptr,
                                                    &error);
    if (error) {
        return failure("read", error);
    }
    if (!value) {
        return kItemNotFound;
    }
    if (data) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copies by length, so NUL bytes survive, and before the value that owns the bytes is
        // released.
        data->assign(bytes, length);
    }
    secret_value_unref(value);
    return kSuccess;
}

int SecretServiceKeychain::store(const std::string& service, const std::string& account,
                                 const std::string& data) {
    const bool text = g_utf8_validate(data.data(), static_cast<gssize>(data.size()), nullptr);
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()),
                                          text ? "text/plain" : "application/octet-stream");
    GError* error = nullptr;
    // An item of the same attributes in the collection is replaced.
    const bool stored = secret_service_store_sync(mService->proxy, &schema(),
                                                  attributes(service, account).get(),
                                                  SECRET_COLLECTION_DEFAULT, service.c_str(),
                                                  value, nullptr, &error);
    secret_value_unref(value);
    return stored ? kSuccess : failure("store", error);
}

int SecretServiceKeychain::clear(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    const bool removed = secret_service_clear_sync(
        mService->proxy, &schema(), attributes(service, account).get(), nullptr, &error);
    if (error) {
        return failure("remove", error);
    }
    return removed ? kSuccess : kItemNotFound;
}

// Must run with mMutex held. The copy in the service wins over the earlier one: with both present,
// lookup succeeds, nothing is stored and the earlier copy is dropped.
int SecretServiceKeychain::moveFromEarlier(const std::string& service,
                                           const std::string& account) {
    if (!mEarlier) {
        return kSuccess;
    }
    std::string data;
    // An earlier store that cannot be read has said why; the service goes on.
    if (mEarlier->find(service, account, &data) != kSuccess) {
        return kSuccess;
    }
    int status = lookup(service, account, nullptr);
    if (status == kItemNotFound) {
        status = store(service, account, data);
    }
    if (status == kSuccess) {
        // Removed only once the service holds the item, so a failed store leaves the earlier copy
        // for the next call to move.
        mEarlier->remove(service, account);
    }
    return status;
}

int SecretServiceKeychain::find(const std::string& service, const std::string& account,
                                std::string* data) {
    if (!isName(service) || !isName(account)) {
        return kItemNotFound;
    }
    std::scoped_lock lock(mMutex);
    if (int moved = moveFromEarlier(service, account); moved != kSuccess) {
        return moved;
    }
    return lookup(service, account, data);
}

int SecretServiceKeychain::add(const std::string& service, const std::string& account,
                               const std::string& data) {
    if (!isName(service) || !isName(account)) {
        return kParameterError;
    }
    std::scoped_lock lock(mMutex);
    if (int moved = moveFromEarlier(service, account); moved != kSuccess) {
        return moved;
    }
    // store replaces a matching item without complaint, so a duplicate must be looked for first.
    int status = lookup(service, account, nullptr);
    if (status == kSuccess) {
        return kDuplicateItem;
    }
    return status == kItemNotFound ? store(service, account, data) : status;
}

int SecretServiceKeychain::update(const std::string& service, const std::string& account,
                                  const std::string& data) {
    if (!isName(service) || !isName(account)) {
        return kItemNotFound;
    }
    std::scoped_lock lock(mMutex);
    if (int moved = moveFromEarlier(service, account); moved != kSuccess) {
        return moved;
    }
    // store would create a missing item, so its absence must end the update here.
    int status = lookup(service, account, nullptr);
    return status == kSuccess ? store(service, account, data) : status;
}

int SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
    if (!isName(service) || !isName(account)) {
        return kItemNotFound;
    }
    std::scoped_lock lock(mMutex);
    int status = clear(service, account);
    // The earlier copy goes too, or the next find would move it back. An item found in just one of
    // the stores still counts as removed: kItemNotFound here and kSuccess there gives kSuccess,
    // and so does the reverse. A failure in either is reported, the service's first.
    if (mEarlier) {
        const int earlier = mEarlier->remove(service, account);
        if (status == kItemNotFound || (status == kSuccess && earlier != kItemNotFound)) {
            status = earlier;
        }
    }
    return status;
}

}  // namespace platform
