// Properties of flattening and merging over generated collections and environments: nested
// folders, repeated headers and variables, protocol requests and saved examples. Every run uses
// the same seeds and stops after a bounded number of documents or seconds, whichever comes first.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "api_sync/merge.hpp"
#include "documents.hpp"

namespace QUENLADE_FILE_ID {

using namespace test_documents;
namespace merge = api_sync::merge;
namespace flat = api_sync::flat;
using api_sync::log::Document;

constexpr int kDocuments = 40;
// Checked between documents only, so a document already under way runs to its end and a property
// can overshoot the budget by that much.
constexpr auto kTimeBudget = std::chrono::seconds(20);

// The sequence depends on nothing but the seed. Every draw advances the one state, so adding or
// removing a draw changes all that follow it.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must be positive: zero would divide by zero, and a negative n would
  // convert to a huge divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  // The reference points into the caller's braced list, which is gone once the calling expression
  // ends, so use or copy the result within it. The list must not be empty.
  template <class T>
  const T& pick(std::initializer_list<T> items) {
    return items.begin()[below(static_cast<int>(items.size()))];
  }

 private:
  std::uint64_t state_;
};

// Ids and orders run on from one document to the next, so two collections from one generator share
// no folder, request or example number. The test of unrelated documents relies on this.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  nlohmann::json collection() {
    auto c = collection_json(folders(0), requests(), variables());
    if (rng_.chance(30)) c["description"] = "about";
    return c;
  }

  nlohmann::json environment() {
    nlohmann::json vars = nlohmann::json::array();
    for (int i = rng_.below(6); i > 0; --i) {
      vars.push_back(env_var(rng_.pick({"host", "token", "port"}), word(), rng_.chance(70)));
    }
    auto e = environment_json(vars);
    e["colour"] = rng_.pick({"grey", "blue", "red"});
    return e;
  }

  // Hands out the generator's own state, not a copy: what a test draws here changes the documents
  // generated afterwards.
  Rng& rng() { return rng_; }

 private:
  std::string word() { return std::string(1, static_cast<char>('a' + rng_.below(26))); }

  // Orders never fall in list order, and often repeat, as after an import.
  std::int64_t order() { return order_ += rng_.below(2); }

  nlohmann::json variables() {
    nlohmann::json out = nlohmann::json::array();
    for (int i = rng_.below(4); i > 0; --i) {
      out.push_back(pair(rng_.pick({"token", "host"}), text_value(word())));
    }
    return out;
  }

  // Null stands for a request without a protocol; requests() then leaves the member out instead of
  // writing a null.
  nlohmann::json protocol() {
    switch (rng_.below(4)) {
      case 0:
        return R"({"protocol":"sse"})"_json;
      case 1:
        return {{"protocol", "mqtt"},         {"version", "5.0"},      {"subscriptions", "[]"_json},
                {"topic", word()},            {"qos", rng_.below(3)},  {"retain", false},
                {"messages", "[]"_json},      {"clean_start", true},   {"keep_alive", 60}};
      case 2:
        return {{"protocol", "web-socket"}, {"subprotocols", "[]"_json}, {"deflate", rng_.chance(50)},
                {"messages", "[]"_json},    {"reconnect", false}};
      default:
        return nullptr;
    }
  }

  nlohmann::json requests() {
    nlohmann::json out = nlohmann::json::array();
    for (int i = rng_.below(4); i > 0; --i) {
      nlohmann::json headers = nlohmann::json::array();
      for (int h = rng_.below(5); h > 0; --h) {
        // Two of the names differ only in case, so lists mix exact repeats with names that match
        // only when case is ignored.
        headers.push_back(pair(rng_.pick({"Accept", "accept", "X-Id"}), bytes(word())));
      }
      nlohmann::json examples = nlohmann::json::array();
      for (int e = rng_.below(3); e > 0; --e) examples.push_back(example(++ids_, word()));
      const int n = ++ids_;
      auto r = request(n, "r" + std::to_string(n), order(), headers, examples);
      if (auto p = protocol(); !p.is_null()) r["protocol"] = std::move(p);
      out.push_back(std::move(r));
    }
    return out;
  }

  nlohmann::json folders(int depth) {
    nlohmann::json out = nlohmann::json::array();
    // Depths 0, 1 and 2 hold folders, so with at most two in each list a collection has no more
    // than 2 + 4 + 8 = 14 of them.
    if (depth >= 3) return out;
    for (int i = rng_.below(3); i > 0; --i) {
      const int n = ++ids_;
      // Drawn before the nested calls, which advance the same counter. Arguments are evaluated in
      // no fixed order, so without this local a folder's order could end up above those of its
      // contents.
      const std::int64_t o = order();
      out.push_back(folder(n, "f" + std::to_string(n), o, folders(depth + 1), requests(),
                           variables()));
    }
    return out;
  }

  Rng rng_;
  int ids_ = 0;
  std::int64_t order_ = 0;
};

// Walks a level's requests first, then each folder followed by its contents. Copies of one
// document are walked alike, so an index means the same node in all of them, and the tests pair
// their edits by it. The pointers reach into the tree and stay valid only while no requests or
// folders list changes size.
void collect(nlohmann::json& level, std::vector<nlohmann::json*>& folders,
             std::vector<nlohmann::json*>& requests) {
  for (auto& r : level["requests"]) requests.push_back(&r);
  for (auto& f : level["folders"]) {
    folders.push_back(&f);
    collect(f, folders, requests);
  }
}

std::vector<nlohmann::json*> requests_of(nlohmann::json& c) {
  std::vector<nlohmann::json*> folders, requests;
  collect(c, folders, requests);
  return requests;
}

std::vector<nlohmann::json*> folders_of(nlohmann::json& c) {
  std::vector<nlohmann::json*> folders, requests;
  collect(c, folders, requests);
  return folders;
}

// A document's JSON text with the members of every object in a random order.
std::string permuted_text(const nlohmann::json& value, Rng& rng) {
  // Array elements keep their places because list order is part of the document; only object
  // members are shuffled.
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ",";
      out += permuted_text(value[i], rng);
    }
    return out + "]";
  }
  if (!value.is_object()) return value.dump();
  // nlohmann::json keeps object members sorted by name, so a random order can exist only in the
  // text. That is why this builds a string and not another value.
  std::vector<std::string> names;
  for (const auto& [name, member] : value.items()) names.push_back(name);
  // Fisher-Yates from the back: position i - 1 swaps with one of the positions 0 to i - 1, itself
  // included. An object with no member or one makes no draw.
  for (std::size_t i = names.size(); i > 1; --i) {
    std::swap(names[i - 1], names[static_cast<std::size_t>(rng.below(static_cast<int>(i)))]);
  }
  std::string out = "{";
  for (const auto& name : names) {
    if (out.size() > 1) out += ",";
    out += nlohmann::json(name).dump() + ":" + permuted_text(value[name], rng);
  }
  return out + "}";
}

// Runs `body` for each seed until the count or the time budget runs out.
template <class F>
void for_seeds(F&& body) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
  for (int seed = 1; seed <= kDocuments && std::chrono::steady_clock::now() < deadline; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    body(static_cast<std::uint64_t>(seed));
    // A failed ASSERT leaves only the body that raised it; this check turns it into the end of the
    // loop. Failed EXPECTs let the next seed run.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A copy: the outcome is often a temporary.
std::optional<tree::Collection> merged_collection(
    const std::expected<merge::Outcome, api_sync::Fault>& o) {
  // An error, a list of conflicts and a missing document each record a failure here, so a caller
  // that gets nullopt only skips its comparison.
  if (!o) {
    ADD_FAILURE() << o.error().message();
    return std::nullopt;
  }
  if (const auto* conflicts = std::get_if<std::vector<merge::Conflict>>(&*o)) {
    ADD_FAILURE() << ::testing::PrintToString(shown(*conflicts));
    return std::nullopt;
  }
  const auto& document = std::get<merge::Merged>(*o).document;
  if (!document) {
    ADD_FAILURE() << "no document";
    return std::nullopt;
  }
  return *document->collection();
}

// Mine renames and changes folder descriptions; theirs changes URLs, header values and variables,
// and adds headers to other requests than mine does.
void disjoint_edits(Rng& rng, nlohmann::json& mine, nlohmann::json& theirs,
                    nlohmann::json& both) {
  // The three documents must start as copies of one base, so that an index names the same request
  // in each. The third receives every edit and is the expected merge. One document may serve as
  // both mine and theirs and then gathers all edits.
  auto mine_requests = requests_of(mine), theirs_requests = requests_of(theirs),
       both_requests = requests_of(both);
  // One draw per request picks one kind of edit, made by one side, so no request is changed by
  // both.
  for (std::size_t i = 0; i < mine_requests.size(); ++i) {
    const int what = rng.below(4);
    if (what == 0) {
      (*mine_requests[i])["name"] = "renamed";
      (*both_requests[i])["name"] = "renamed";
    } else if (what == 1) {
      (*theirs_requests[i])["request"]["url"] = "http://127.0.0.1/moved";
      (*both_requests[i])["request"]["url"] = "http://127.0.0.1/moved";
    } else if (what == 2) {
      // The index decides who adds the header: request 0 takes it from theirs, request 1 from
      // mine. Two sides adding to one list would no longer be a disjoint edit.
      auto& side = i % 2 ? *mine_requests[i] : *theirs_requests[i];
      side["request"]["headers"].push_back(pair("X-Added", bytes("1")));
      (*both_requests[i])["request"]["headers"].push_back(pair("X-Added", bytes("1")));
    } else if (!(*theirs_requests[i])["request"]["headers"].empty()) {
      (*theirs_requests[i])["request"]["headers"][0][1] = bytes("changed");
      (*both_requests[i])["request"]["headers"][0][1] = bytes("changed");
    }
  }
  auto mine_folders = folders_of(mine), both_folders = folders_of(both);
  for (std::size_t i = 0; i < mine_folders.size(); ++i) {
    if (rng.chance(50)) {
      (*mine_folders[i])["description"] = "edited";
      (*both_folders[i])["description"] = "edited";
    }
  }
  // Index 1 of the pair is the value; the name at index 0 stays. Only the collection's own list is
  // edited, not those of its folders.
  if (!theirs["variables"].empty()) {
    theirs["variables"][0][1] = text_value("changed");
    both["variables"][0][1] = text_value("changed");
  }
}

TEST(Properties, FlatteningThenRebuildingGivesTheSameDocument) {
  for_seeds([](std::uint64_t seed) {
    Generator gen(seed);
    const tree::Collection c = read_collection(gen.collection());
    const auto f = flat::flatten_collection(c).value();
    EXPECT_EQ(flat::rebuild_collection(f, c.id, c.revision, c.origin).value(), c);
    const environment::Environment e = read_environment(gen.environment());
    EXPECT_EQ(flat::rebuild_environment(flat::flatten_environment(e).value(), e.id).value(), e);
  });
}

TEST(Properties, ASideThatKeptBaseOrEqualSidesGiveTheOtherSide) {
  for_seeds([](std::uint64_t seed) {
    Generator gen(seed);
    const auto base_json = gen.collection();
    auto changed_json = base_json;
    nlohmann::json ignored = base_json;
    disjoint_edits(gen.rng(), changed_json, changed_json, ignored);
    const Document base = collection_doc(base_json), a = collection_doc(changed_json);
    const Document b = collection_doc(gen.collection());  // unrelated to base
    // Mine, theirs and the expected winner: equal sides give that side, an unchanged mine gives
    // theirs, an unchanged theirs gives mine.
    for (const auto& [m, t, expected] : {std::tuple{&a, &a, &a}, std::tuple{&base, &b, &b},
                                         std::tuple{&a, &base, &a}}) {
      const auto merged = merged_collection(merge::merge_document(&base, m, t));
      if (!merged) continue;
      tree::Collection want = *expected->collection();
      // The merged document keeps base's revision and origin whichever side wins, so they are set
      // before the whole documents are compared.
      want.revision = base.collection()->revision;
      want.origin = base.collection()->origin;
      EXPECT_EQ(*merged, want);
    }
    const environment::Environment env = read_environment(gen.environment());
    const Document e = env, other = read_environment(gen.environment());
    const auto merged = merge::merge_document(&other, &e, &e).value();
    EXPECT_EQ(*std::get<merge::Merged>(merged).document->environment(), env);
  });
}

TEST(Properties, EditsOfDisjointMembersAllArriveWithoutConflict) {
  for_seeds([](std::uint64_t seed) {
    Generator gen(seed);
    const auto base_json = gen.collection();
    auto mine_json = base_json, theirs_json = base_json, both_json = base_json;
    disjoint_edits(gen.rng(), mine_json, theirs_json, both_json);
    const Document base = collection_doc(base_json), mine = collection_doc(mine_json),
                   theirs = collection_doc(theirs_json);
    const auto merged = merged_collection(merge::merge_document(&base, &mine, &theirs));
    if (!merged) return;
    EXPECT_EQ(*merged, read_collection(both_json));
    // Keeping mine changes nothing where the sides did not disagree.
    EXPECT_EQ(*merge::keep_mine(&base, &mine, &theirs).value()->collection(), *merged);
    // Run to run, and whatever the order of the members in the stored text.
    EXPECT_EQ(*merged_collection(merge::merge_document(&base, &mine, &theirs)), *merged);
    // Each call draws a new shuffle, so base, mine and theirs are permuted independently and the
    // merge must not depend on any member order.
    const auto reread = [&](const nlohmann::json& j) {
      return collection_doc(json::parse_value(permuted_text(j, gen.rng())).value());
    };
    const Document base2 = reread(base_json), mine2 = reread(mine_json),
                   theirs2 = reread(theirs_json);
    EXPECT_EQ(*merged_collection(merge::merge_document(&base2, &mine2, &theirs2)), *merged);
  });
}

TEST(Properties, TwoEditsOfOneMemberConflictThereAndKeepMineTakesMine) {
  for_seeds([](std::uint64_t seed) {
    Generator gen(seed);
    const auto base_json = gen.collection();
    auto mine_json = base_json, theirs_json = base_json;
    auto mine_requests = requests_of(mine_json), theirs_requests = requests_of(theirs_json);
    if (mine_requests.empty()) return;
    const auto at = static_cast<std::size_t>(gen.rng().below(static_cast<int>(mine_requests.size())));
    (*mine_requests[at])["name"] = "mine";
    (*theirs_requests[at])["name"] = "theirs";
    const auto id_text = (*mine_requests[at])["id"].get<std::string>();
    const Node node = document::RequestEntry{Uuid::parse(id_text).value()};
    const auto old_name = (*requests_of(const_cast<nlohmann::json&>(base_json))[at])["name"];

    const Document base = collection_doc(base_json), mine = collection_doc(mine_json),
                   theirs = collection_doc(theirs_json);
    const auto outcome = merge::merge_document(&base, &mine, &theirs).value();
    const auto* conflicts = std::get_if<std::vector<merge::Conflict>>(&outcome);
    ASSERT_TRUE(conflicts);
    EXPECT_EQ(shown(*conflicts),
              shown(std::vector<merge::Conflict>{{node, "name", old_name, "mine", "theirs"}}));
    // Theirs changed nothing but the disputed name, so taking mine there gives mine's whole
    // document back.
    EXPECT_EQ(*merge::keep_mine(&base, &mine, &theirs).value()->collection(),
              *mine.collection());
  });
}

TEST(Properties, EnvironmentsMergeVariablesAddedOnBothSides) {
  for_seeds([](std::uint64_t seed) {
    Generator gen(seed);
    const auto base_json = gen.environment();
    auto mine_json = base_json, theirs_json = base_json, both_json = base_json;
    // Generated names are host, token and port, so neither added variable collides with an
    // existing one. With host alone in the base, the merge gives theirs, host, mine.
    mine_json["variables"].push_back(env_var("mine", "1"));
    theirs_json["colour"] = "pink";
    theirs_json["variables"].insert(theirs_json["variables"].begin(), env_var("theirs", "2"));
    both_json["colour"] = "pink";
    both_json["variables"].insert(both_json["variables"].begin(), env_var("theirs", "2"));
    both_json["variables"].push_back(env_var("mine", "1"));
    if (base_json["variables"].empty()) {
      // Both insertions hang on no anchor: the run of the smaller key goes first.
      both_json["variables"] = nlohmann::json::array({env_var("mine", "1"), env_var("theirs", "2")});
    }
    const Document base = read_environment(base_json), mine = read_environment(mine_json),
                   theirs = read_environment(theirs_json);
    const auto outcome = merge::merge_document(&base, &mine, &theirs).value();
    // The streamed part is evaluated only when the assertion fails, so get<1> then finds the
    // conflicts and does not throw.
    ASSERT_TRUE(std::holds_alternative<merge::Merged>(outcome))
        << ::testing::PrintToString(shown(std::get<1>(outcome)));
    EXPECT_EQ(*std::get<merge::Merged>(outcome).document->environment(),
              read_environment(both_json));
  });
}

}  // namespace
