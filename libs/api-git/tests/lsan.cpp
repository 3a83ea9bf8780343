// libgit2 1.5 leaks the match data of its regular expressions over the configuration (pcre2).
// The library keeps clear of them (it reads origin from the configuration and skips the URL
// rewriting), all but the removal of a remote's section, which happens only when a person takes
// the remote away; the tests that do so would otherwise report libgit2's leak as ours. libgit2 is
// built without frame pointers, so the leak's stack names only pcre2.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
