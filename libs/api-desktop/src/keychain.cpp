/*
 * Stores, reads and deletes named secrets in the desktop keyring through libsecret. Each operation
 * builds the attributes for the name, connects to the service and then works on the one matching
 * item or the default collection. A locked keyring is reported as a failure instead of being
 * unlocked. The calls are synchronous and block the calling thread, and the smart pointers release
 * the GLib objects on every return path.
 */
#include "api_desktop/keychain.hpp"

#include <memory>
#include <string>

#include <fmt/core.h>
#include <libsecret/secret.h>

namespace api_desktop::keychain {
namespace {

using api_core::error::Error;

Error failure(std::string_view reason) {
  return api_core::error::Storage{fmt::format(
      "The system keychain failed: {}. Check that it is unlocked, then try again.", reason)};
}

// Takes ownership of the error and frees it on return, after its message has been copied into the
// result; null is accepted and becomes "unknown error".
Error failure(GError* error) {
  std::unique_ptr<GError, decltype(&g_error_free)> owned(error, &g_error_free);
  return failure(error != nullptr && error->message != nullptr ? error->message : "unknown error");
}

const SecretSchema* schema() {
  // The schema's own name is not matched, so items written by other tools under the same two
  // attributes are the same items.
  static const SecretSchema s = {
      "com.quenlade.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The schema is static, so the pointer stays valid for the life of the program.
  return &s;
}

template <typename T>
struct GObjectFree {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectFree<T>>;

// Drops the reference held by each element as well as the list, so an item meant to outlive it
// needs a reference of its own.
struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

struct HashFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// The one entry of `name`: its attribute table, or a failure for a name the keyring cannot hold.
std::expected<std::unique_ptr<GHashTable, HashFree>, Error> attributes(const std::string& name) {
  if (name.empty()) return std::unexpected(failure("the secret has no name"));
  // Both tests are needed: with length -1 the UTF-8 check stops at the first NUL, so "a\0b" would
  // pass it and then be stored as "a".
  if (name.find('\0') != std::string::npos || !g_utf8_validate(name.data(), -1, nullptr)) {
    return std::unexpected(failure("the secret's name is not text"));
  }
  // The keys are string literals and must not be freed, hence no key destructor; the values are
  // copies that the table releases with g_free.
  std::unique_ptr<GHashTable, HashFree> table(
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      g_strndup(service.data(), service.size()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), g_strdup(name.c_str()));
  return table;
}

std::expected<GPtr<SecretService>, Error> connect() {
  GError* error = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (s == nullptr) return std::unexpected(failure(error));
  return GPtr<SecretService>(s);
}

// The item under `name`, or none; never unlocks anything.
std::expected<GPtr<SecretItem>, Error> find(SecretService* s, GHashTable* attrs) {
  GError* error = nullptr;
  // Without the flag for all matches, the search returns at most one item. Its secret is loaded in
  // the same call, which read_secret relies on.
  GList* found = secret_service_search_sync(s, schema(), attrs, SECRET_SEARCH_LOAD_SECRETS,
                                            nullptr, &error);
  // Checked before the list, since an empty list without an error just means that there is no such
  // item.
  if (error != nullptr) return std::unexpected(failure(error));
  std::unique_ptr<GList, ListFree> list(found);
  if (list == nullptr) return GPtr<SecretItem>();
  // The extra reference keeps the item alive when list releases its own at the end of this
  // function.
  return GPtr<SecretItem>(SECRET_ITEM(g_object_ref(list->data)));
}

}  // namespace

// An absent secret is an empty optional, not an error, so callers can tell "not set" from "could
// not be read".
api_core::vars::store::SecretRead Keychain::read_secret(std::string_view name) const {
  auto attrs = attributes(std::string(name));
  if (!attrs) return std::unexpected(attrs.error());
  auto s = connect();
  if (!s) return std::unexpected(s.error());
  auto item = find(s->get(), attrs->get());
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::nullopt;
  // Tested before the value is fetched, because a locked item has no loaded secret and would
  // otherwise give the vaguer failure below.
  if (secret_item_get_locked(item->get())) return std::unexpected(failure("the keyring is locked"));
  SecretValue* value = secret_item_get_secret(item->get());
  if (value == nullptr) return std::unexpected(failure("the secret could not be loaded"));
  std::unique_ptr<SecretValue, decltype(&secret_value_unref)> owned(value, &secret_value_unref);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // With an explicit length the check also refuses NUL bytes inside the value.
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    return std::unexpected(failure("the stored secret is not text"));
  }
  return std::string(bytes, length);
}

std::expected<void, Error> Keychain::set(std::string_view name, std::string_view value) {
  auto attrs = attributes(std::string(name));
  if (!attrs) return std::unexpected(attrs.error());
  auto s = connect();
  if (!s) return std::unexpected(s.error());
  GError* error = nullptr;
  SecretCollection* raw = secret_collection_for_alias_sync(
      s->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) return std::unexpected(failure(error));
  // No error and no collection means that the default alias points at nothing, which is a
  // different case from a failed call.
  if (raw == nullptr) return std::unexpected(failure("there is no default keyring"));
  GPtr<SecretCollection> collection(raw);
  if (secret_collection_get_locked(raw)) return std::unexpected(failure("the keyring is locked"));
  std::unique_ptr<SecretValue, decltype(&secret_value_unref)> secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"),
      &secret_value_unref);
  // The label is what keyring managers list; the name, never the value.
  const std::string label = fmt::format("Quenlade: {}", name);
  // REPLACE overwrites the item with the same attributes, so setting a name twice leaves one item
  // with the newer value.
  SecretItem* stored =
      secret_item_create_sync(raw, schema(), attrs->get(), label.c_str(), secret.get(),
                              SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  if (stored == nullptr) return std::unexpected(failure(error));
  g_object_unref(stored);
  return {};
}

// Gives true when an item was deleted and false when there was none, so removing a name twice is
// not an error.
std::expected<bool, Error> Keychain::remove(std::string_view name) {
  auto attrs = attributes(std::string(name));
  if (!attrs) return std::unexpected(attrs.error());
  auto s = connect();
  if (!s) return std::unexpected(s.error());
  auto item = find(s->get(), attrs->get());
  if (!item) return std::unexpected(item.error());
  if (!*item) return false;
  if (secret_item_get_locked(item->get())) return std::unexpected(failure("the keyring is locked"));
  GError* error = nullptr;
  if (!secret_item_delete_sync(item->get(), nullptr, &error)) {
    return std::unexpected(failure(error));
  }
  return true;
}

}  // namespace api_desktop::keychain
