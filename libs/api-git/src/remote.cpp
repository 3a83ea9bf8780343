// The remote checks, the credentials offered to a remote, and the error conversions.

#include <mutex>

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "repo_detail.hpp"

namespace api_git::repo {

namespace text = api_core::text;

Result<void> check_remote(std::string_view address) {
  if (text::trim_white_space(address).empty())
    return std::unexpected(Error{ErrorKind::Invalid, "Enter the remote's address."});
  // An address that doesn't parse as a URL passes, since the short SSH form and plain folder paths
  // are valid remotes too.
  if (const auto url = api_core::url::Url::parse(address); url && !url->password().empty())
    return std::unexpected(Error{ErrorKind::Invalid,
                                 "The address has a password in it. Enter the token in its own "
                                 "field, so it is kept in the keychain."});
  return {};
}

// Returns the host in lower case, or an empty string for a local path. Addresses that parse but
// carry no host go on to the short-form test below: in git@Host:team/repo the colon is at 8, the
// text before it is git@Host, and the result is "host".
std::string host_of(std::string_view address) {
  if (const auto url = api_core::url::Url::parse(address)) {
    const auto host = url->host();
    if (host && !host->empty()) return text::ascii_lower(*host);
    if (url->scheme() == "file") return {};
  }
  const auto colon = address.find(':');
  // A colon at position 1 is a drive letter, as in C:\work, not a host.
  if (colon == std::string_view::npos || colon < 2) return {};
  std::string_view before = address.substr(0, colon);
  // With a slash before the colon it is a path that happens to contain a colon.
  if (before.find('/') != std::string_view::npos) return {};
  if (const auto at = before.rfind('@'); at != std::string_view::npos) before.remove_prefix(at + 1);
  return text::ascii_lower(before);
}

// Ends the text with exactly one full stop: "done..." becomes "done.". Empty text would become a
// lone full stop, so callers put in a message of their own first.
std::string sentence(std::string_view t) {
  std::string out(text::trim_white_space(t));
  while (!out.empty() && out.back() == '.') out.pop_back();
  out.push_back('.');
  return out;
}

namespace detail {

// libgit2 must be started before other calls into it, so opening, creating and cloning a
// repository each begin here. Repeated calls, from any thread, do nothing more.
void ensure_init() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string last_message() {
  const git_error* e = git_error_last();
  return e && e->message ? std::string(e->message) : std::string();
}

// Call it right after the failing call, before another libgit2 call can replace the stored
// message.
Error git_failure() {
  std::string message = last_message();
  if (message.empty()) message = "an unknown error";
  return Error{ErrorKind::Failed, fmt::format("Git failed: {}", sentence(message))};
}

bool over_ssh(std::string_view address) {
  if (const auto url = api_core::url::Url::parse(address)) {
    const auto scheme = text::ascii_lower(url->scheme());
    return scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git";
  }
  // Not a URL: the short form user@host:path is SSH; a drive-letter path has no host.
  return !host_of(address).empty();
}

// Turns the codes a user can act on into advice; the rest show libgit2's last message, so that
// must still be the one from the failed call.
Error with_context(std::string_view context, int code, std::string_view address) {
  switch (code) {
    case GIT_ECERTIFICATE:
      // Over SSH the "certificate" is the host key, and what mends it is known_hosts.
      if (over_ssh(address))
        return Error{ErrorKind::Failed,
                     fmt::format("{}: the remote's host key isn't in your known_hosts. Check the "
                                 "key's fingerprint with the server's owner, add it to "
                                 "~/.ssh/known_hosts (ssh-keyscan prints it), then try again.",
                                 context)};
      return Error{ErrorKind::Failed,
                   fmt::format("{}: the remote's certificate isn't trusted on this device.",
                               context)};
    case GIT_EAUTH:
      return Error{ErrorKind::Denied,
                   fmt::format("{}: the remote refused the credentials. Check the token, or that "
                               "the SSH agent holds your key.",
                               context)};
    case GIT_ENONFASTFORWARD:
      return Error{ErrorKind::Conflict,
                   fmt::format("{}: the remote has commits you don't have. Pull, then push again.",
                               context)};
    default: {
      std::string message = last_message();
      if (message.empty()) message = "an unknown error";
      return Error{ErrorKind::Failed, fmt::format("{}: {}", context, sentence(message))};
    }
  }
}

namespace {

int refuse_credentials(const char* message) {
  git_error_set_str(GIT_ERROR_CALLBACK, message);
  return GIT_EAUTH;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// A token travels only where nobody on the way can read it: over https, or over http to this
// machine itself.
bool may_carry_token(std::string_view url) {
  const auto parsed = api_core::url::Url::parse(url);
  // Short-form and plain-path addresses don't parse as URLs, so they never carry the token.
  if (!parsed) return false;
  if (parsed->scheme() == "https") return true;
  const auto host = parsed->host();
  return parsed->scheme() == "http" && host && is_loopback(text::ascii_lower(*host));
}

}  // namespace

// libgit2 calls this again after a refused credential. `offered` remembers the types already
// tried, so each is offered once, and when none is left the refusal at the end breaks what would
// otherwise be an endless loop.
int acquire_credentials(git_credential** out, const char* url, const char* username,
                        unsigned int allowed, void* payload) {
  auto& state = *static_cast<Credentials*>(payload);
  const std::string_view address = url ? url : "";
  // The address in the callback can differ from the one we started with, for example after a
  // redirect. Credentials stay with the host they were given for.
  if (host_of(address) != state.host)
    return refuse_credentials("the remote asked for credentials for another host");
  const char* user = username && *username ? username : nullptr;
  // An SSH address without a user name asks for the name alone first, then calls back for the key.
  if ((allowed & GIT_CREDENTIAL_USERNAME) && !(state.offered & GIT_CREDENTIAL_USERNAME)) {
    state.offered |= GIT_CREDENTIAL_USERNAME;
    return git_credential_username_new(out, user ? user : "git");
  }
  if ((allowed & GIT_CREDENTIAL_SSH_KEY) && !(state.offered & GIT_CREDENTIAL_SSH_KEY)) {
    state.offered |= GIT_CREDENTIAL_SSH_KEY;
    return git_credential_ssh_key_from_agent(out, user ? user : "git");
  }
  // `token` is a pointer to an optional, so both the pointer and the value have to be there.
  if ((allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT) &&
      !(state.offered & GIT_CREDENTIAL_USERPASS_PLAINTEXT) && state.token && *state.token &&
      may_carry_token(address)) {
    state.offered |= GIT_CREDENTIAL_USERPASS_PLAINTEXT;
    return git_credential_userpass_plaintext_new(out, user ? user : "quenlade",
                                                 (*state.token)->c_str());
  }
  return refuse_credentials("no credentials were accepted");
}

int record_push_status(const char*, const char* status, void* payload) {
  // A null status means the server accepted the reference. Returning 0 either way lets the push
  // finish, and `Repo::push` looks at the rejection afterwards.
  if (status) static_cast<PushStatus*>(payload)->rejection = status;
  return 0;
}

}  // namespace detail

}  // namespace api_git::repo
