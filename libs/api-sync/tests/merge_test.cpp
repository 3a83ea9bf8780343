// Three-way merges of documents and flat documents: what arrives from each side, what becomes a
// conflict (with its exact node, field and sides, in key order), parent links after a merge, and
// what `keep_mine` repairs.

#include "api_sync/merge.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "documents.hpp"

namespace QUENLADE_FILE_ID {

using namespace test_documents;
namespace merge = api_sync::merge;
using api_sync::log::Document;
using merge::Conflict;

using Edit = std::function<void(nlohmann::json&)>;

// Folder A (1) holds request a1 (11) with one Accept header; folder B (2) holds folder C (3); request top
// (12) at the top level holds example ok (21) and is a WebSocket request.
nlohmann::json base_document() {
  // One `Accept` header is enough to start with: a side that adds a second one changes the group
  // of that name from one value to two.
  auto a1 = request(11, "a1", 1, nlohmann::json::array({pair("Accept", bytes("x"))}));
  auto top = request(12, "top", 3, nlohmann::json::array(),
                     nlohmann::json::array({example(21, "ok")}));
  // The protocol has several members besides its tag, so one side can edit a member while the
  // other replaces the whole protocol.
  top["protocol"] = {{"protocol", "web-socket"}, {"subprotocols", "[]"_json},
                     {"deflate", false},         {"messages", "[]"_json},
                     {"reconnect", false}};
  return collection_json(
      nlohmann::json::array({folder(1, "A", 1, "[]"_json, nlohmann::json::array({a1})),
                             folder(2, "B", 2, nlohmann::json::array({folder(3, "C")}))}),
      nlohmann::json::array({top}), nlohmann::json::array({pair("token", text_value("c"))}));
}

// These three helpers find their node by position and return a reference into `c`. They hold only
// while the base layout does: once folder 0 is erased, `folder_a` yields folder B. That is why the
// edits below copy a node to its new place first and erase the old one afterwards.
nlohmann::json& folder_a(nlohmann::json& c) { return c["folders"][0]; }
nlohmann::json& a1(nlohmann::json& c) { return c["folders"][0]["requests"][0]; }
nlohmann::json& top(nlohmann::json& c) { return c["requests"][0]; }

// Each call starts from a fresh base, so edits never add up between the sides. An empty `Edit`
// gives the base unchanged, which is how a case says that a side did nothing.
nlohmann::json edited(const Edit& edit) {
  nlohmann::json c = base_document();
  if (edit) edit(c);
  return c;
}

// The form of a `parent` field for a node in a folder; a node at the top level has `kAtTop`, which
// carries no id.
nlohmann::json folder_json(int n) { return nlohmann::json{{"kind", "folder"}, {"id", id(n)}}; }
const nlohmann::json kAtTop = {{"kind", "document"}};

// The entry of `node` in the flat form of a document.
nlohmann::json entry(const nlohmann::json& document, const Node& node) {
  // Conflicts over a whole node report its entry in this form. `at` throws for a node the document
  // lacks, so a wrong key in a case cannot pass as an empty value.
  return flat_of(document).entries.at(node);
}

// A case expects either a merged document or conflicts, and `merged` decides which: when it is
// null, `check` compares `conflicts` and expects no document.
struct Case {
  const char* what;
  Edit mine;
  Edit theirs;
  Edit merged;  // what the merge gives, as an edit of base; none when it gives conflicts
  std::vector<Conflict> conflicts;
};

void check(const Case& c) {
  // The sides are passed by address because a null pointer stands for an absent document, so these
  // three objects have to outlive the call.
  const Document base = collection_doc(base_document());
  const Document mine = collection_doc(edited(c.mine));
  const Document theirs = collection_doc(edited(c.theirs));
  const auto outcome = merge::merge_document(&base, &mine, &theirs);
  ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().message();
  if (c.merged) {
    const auto* merged = std::get_if<merge::Merged>(&*outcome);
    // The message reads the second alternative of the outcome, which is there because gtest
    // evaluates it only after the `Merged` lookup has failed.
    ASSERT_TRUE(merged) << c.what << ": "
                        << ::testing::PrintToString(shown(std::get<1>(*outcome)));
    ASSERT_TRUE(merged->document) << c.what;
    // Comparing the whole collection also catches a node that was lost, doubled or put in another
    // order, not just the field the case is about.
    EXPECT_EQ(*merged->document->collection(), read_collection(edited(c.merged))) << c.what;
  } else {
    const auto* conflicts = std::get_if<std::vector<Conflict>>(&*outcome);
    ASSERT_TRUE(conflicts) << c.what;
    EXPECT_EQ(shown(*conflicts), shown(c.conflicts)) << c.what;
  }
}

// How much a conflict covers depends on what clashed. Two edits of one member give a conflict on
// that field, an edit against a deletion gives one on the whole entry without a field, and headers
// of one name clash as one group without a position. Example 21 disappears together with request
// 12 in the deletion cases and gets no conflict of its own, since the other side left it alone.
TEST(MergeDocument, TakesEachSidesEditsMemberByMemberAndReportsWhatBothChangedDifferently) {
  const auto base = base_document();
  // The name is captured by value, because the returned edit runs long after this call has ended.
  const auto renamed = [](std::string name) {
    return [name](nlohmann::json& c) { top(c)["name"] = name; };
  };
  const Case cases[] = {
      {"the same rename on both sides", renamed("x"), renamed("x"), renamed("x"), {}},
      {"a description and a name of one folder",
       [](nlohmann::json& c) { folder_a(c)["description"] = "d"; },
       [](nlohmann::json& c) { folder_a(c)["name"] = "A2"; },
       [](nlohmann::json& c) {
         // Both edits touch folder 1 but different members of it, so the merge holds both and
         // nothing is contested.
         folder_a(c)["description"] = "d";
         folder_a(c)["name"] = "A2";
       },
       {}},
      {"two different renames", renamed("m"), renamed("t"), nullptr,
       {{request_key(12), "name", "top", "m", "t"}}},
      {"one request added on both sides with different names",
       [](nlohmann::json& c) { c["requests"].push_back(request(13, "n", 4)); },
       [](nlohmann::json& c) {
         // Request 13 is not in the base, so the conflict has no base value. Both sides gave it
         // order 4, and that agreement leaves the name as the one contested field.
         auto r = request(13, "n", 4);
         r["name"] = "other";
         c["requests"].push_back(r);
       },
       nullptr, {{request_key(13), "name", std::nullopt, "n", "other"}}},
      {"a rename of a request theirs deleted", renamed("m"),
       [](nlohmann::json& c) { c["requests"] = "[]"_json; }, nullptr,
       {{request_key(12), std::nullopt, entry(base, request_key(12)),
         entry(edited(renamed("m")), request_key(12)), std::nullopt}}},
      {"an edit of a request mine deleted", [](nlohmann::json& c) { c["requests"] = "[]"_json; },
       renamed("t"), nullptr,
       {{request_key(12), std::nullopt, entry(base, request_key(12)), std::nullopt,
         entry(edited(renamed("t")), request_key(12))}}},
      {"a folder theirs deleted with its request, untouched by mine", nullptr,
       [](nlohmann::json& c) { c["folders"].erase(0); },
       [](nlohmann::json& c) { c["folders"].erase(0); }, {}},
      {"a move by one side", [](nlohmann::json& c) {
         // The copy has to come before the list is emptied, since `top` reads the first request of
         // that list. In the flat form the move changes the parent of request 12 from the document
         // to folder 1.
         folder_a(c)["requests"].push_back(top(c));
         c["requests"] = "[]"_json;
       },
       nullptr,
       [](nlohmann::json& c) {
         folder_a(c)["requests"].push_back(top(c));
         c["requests"] = "[]"_json;
       },
       {}},
      {"moves of one request to two folders",
       [](nlohmann::json& c) {
         // Mine moves the request to folder 1 and theirs to folder 2. Two parents cannot both
         // hold, so the `parent` field is contested like any other member.
         folder_a(c)["requests"].push_back(top(c));
         c["requests"] = "[]"_json;
       },
       [](nlohmann::json& c) {
         c["folders"][1]["requests"].push_back(top(c));
         c["requests"] = "[]"_json;
       },
       nullptr, {{request_key(12), "parent", kAtTop, folder_json(1), folder_json(2)}}},
      {"a second header of a name whose one header theirs changed",
       [](nlohmann::json& c) { a1(c)["request"]["headers"].push_back(pair("Accept", bytes("y"))); },
       [](nlohmann::json& c) { a1(c)["request"]["headers"][0] = pair("Accept", bytes("z")); },
       nullptr,
       {{header_key(11, "Accept", std::nullopt), std::nullopt,
         nlohmann::json::array({{{"value", bytes("x")}}}),
         nlohmann::json::array({{{"value", bytes("x")}}, {{"value", bytes("y")}}}),
         nlohmann::json::array({{{"value", bytes("z")}}})}}},
      {"a second header of a name theirs left alone",
       [](nlohmann::json& c) { a1(c)["request"]["headers"].push_back(pair("Accept", bytes("y"))); },
       nullptr,
       [](nlohmann::json& c) { a1(c)["request"]["headers"].push_back(pair("Accept", bytes("y"))); },
       {}},
      {"a WebSocket member against a change of protocol",
       [](nlohmann::json& c) { top(c)["protocol"]["deflate"] = true; },
       [](nlohmann::json& c) {
         // Mine changed just `protocol.deflate`, but taking that together with the other side's
         // tag would give an `sse` protocol with a WebSocket member. The conflict is therefore on
         // `protocol` as a whole, and its sides show the gathered objects instead of the spread
         // members.
         top(c)["protocol"] = R"({"protocol":"sse"})"_json;
       },
       nullptr,
       {{request_key(12), "protocol",
         R"({"protocol":"web-socket","subprotocols":[],"deflate":false,"messages":[],"reconnect":false})"_json,
         R"({"protocol":"web-socket","subprotocols":[],"deflate":true,"messages":[],"reconnect":false})"_json,
         R"({"protocol":"sse"})"_json}}},
      {"a change of protocol against an untouched request", nullptr,
       [](nlohmann::json& c) { top(c)["protocol"] = R"({"protocol":"sse"})"_json; },
       [](nlohmann::json& c) { top(c)["protocol"] = R"({"protocol":"sse"})"_json; }, {}},
      {"a request added to a folder theirs deleted",
       [](nlohmann::json& c) { c["folders"][1]["requests"].push_back(request(13, "n", 1)); },
       [](nlohmann::json& c) { c["folders"].erase(1); }, nullptr,
       {{folder_key(2), std::nullopt, entry(base, folder_key(2)), entry(base, folder_key(2)),
         std::nullopt}}},
      {"folders moved into each other",
       [](nlohmann::json& c) {
         // Each side moved a different folder, so member by member both moves would be accepted:
         // folder 1 under 2 and folder 2 under 1. That loop hangs from nothing and would vanish
         // from the rebuilt document, so the merge reports both parents, although in each case one
         // side still has the base value.
         c["folders"][1]["folders"].push_back(folder_a(c));
         c["folders"].erase(0);
       },
       [](nlohmann::json& c) {
         folder_a(c)["folders"].push_back(c["folders"][1]);
         c["folders"].erase(1);
       },
       nullptr,
       {{folder_key(1), "parent", kAtTop, folder_json(2), kAtTop},
        {folder_key(2), "parent", kAtTop, kAtTop, folder_json(1)}}},
      {"a loop through a folder neither side moved",
       [](nlohmann::json& c) {
         // Here the loop has three links: folder 1 goes under 3, folder 3 stays under 2, and
         // folder 2 goes under 1. Folder 3 is part of the loop but gets no conflict, because its
         // parent is the same on both sides.
         c["folders"][1]["folders"][0]["folders"].push_back(folder_a(c));
         c["folders"].erase(0);
       },
       [](nlohmann::json& c) {
         folder_a(c)["folders"].push_back(c["folders"][1]);
         c["folders"].erase(1);
       },
       nullptr,
       {{folder_key(1), "parent", kAtTop, folder_json(3), kAtTop},
        {folder_key(2), "parent", kAtTop, kAtTop, folder_json(1)}}},
      {"moves of one request, one into a folder the other side deleted",
       [](nlohmann::json& c) {
         // Mine leaves folder B itself as it was but now needs it to hold request 12, so deleting
         // B is contested next to the parent of the request. Folder C goes with B and is not
         // reported, as mine did nothing to it.
         c["folders"][1]["requests"].push_back(top(c));
         c["requests"] = "[]"_json;
       },
       [](nlohmann::json& c) {
         // Theirs moves the request before erasing folder B, and A keeps its index 0 because the
         // erased folder comes after it.
         folder_a(c)["requests"].push_back(top(c));
         c["requests"] = "[]"_json;
         c["folders"].erase(1);
       },
       nullptr,
       {{folder_key(2), std::nullopt, entry(base, folder_key(2)), entry(base, folder_key(2)),
         std::nullopt},
        {request_key(12), "parent", kAtTop, folder_json(2), folder_json(1)}}},
      {"conflicts in key order: folders, then requests, no field before a field",
       [](nlohmann::json& c) {
         // Request 11 is contested as a whole because theirs deletes it below, while folder 1 and
         // request 12 are contested by field. In the result folder 1 comes first, then request 11,
         // then `name` before `order` for request 12, whatever the order of the edits here.
         folder_a(c)["name"] = "m";
         top(c)["name"] = "m";
         top(c)["order"] = 5;
         a1(c)["name"] = "m";
       },
       [](nlohmann::json& c) {
         folder_a(c)["name"] = "t";
         top(c)["name"] = "t";
         top(c)["order"] = 6;
         c["folders"][0]["requests"] = "[]"_json;
       },
       nullptr,
       {{folder_key(1), "name", "A", "m", "t"},
        {request_key(11), std::nullopt, entry(base, request_key(11)),
         entry(edited([](nlohmann::json& c) { a1(c)["name"] = "m"; }), request_key(11)),
         std::nullopt},
        {request_key(12), "name", "top", "m", "t"},
        {request_key(12), "order", 3, 5, 6}}},
  };
  // The cases share nothing but the base. An `ASSERT` that fails inside `check` leaves that call
  // alone, so the remaining cases still run.
  for (const auto& c : cases) check(c);
}

TEST(MergeDocument, HandlesAbsentSidesAndDocumentsOfTwoKinds) {
  const Document base = collection_doc(base_document());
  const Document changed = collection_doc(edited([](nlohmann::json& c) { top(c)["name"] = "x"; }));
  const Document env = read_environment(environment_json("[]"_json));

  // Both `value` and `std::get` throw on the wrong kind of result, so a fault or a list of
  // conflicts fails the test here and is not mistaken for a missing document.
  const auto document_of = [](const std::expected<merge::Outcome, api_sync::Fault>& o) {
    return std::get<merge::Merged>(o.value()).document;
  };
  // No document is a valid merge result: the optional is empty when nothing existed, and also when
  // both sides deleted what the base had.
  EXPECT_FALSE(document_of(merge::merge_document(nullptr, nullptr, nullptr)));
  EXPECT_FALSE(document_of(merge::merge_document(&base, nullptr, nullptr)));
  EXPECT_EQ(*document_of(merge::merge_document(nullptr, nullptr, &changed))->collection(),
            *changed.collection());
  // Theirs kept the document as it was: mine's deletion stands.
  EXPECT_FALSE(document_of(merge::merge_document(&base, nullptr, &base)));

  // Builds the conflict expected when documents clash as a whole: the document node, no field, and
  // the full JSON of each side.
  const auto whole = [](const Document* b, const Document* m, const Document* t) {
    return std::vector<Conflict>{{doc(), std::nullopt, b ? b->to_json().value() : nlohmann::json(),
                                  m ? m->to_json().value() : nlohmann::json(),
                                  t ? t->to_json().value() : nlohmann::json()}};
  };
  auto deleted_and_changed = whole(&base, nullptr, &changed);
  // The helper turns an absent document into JSON null, but a deleted side is reported as no value
  // at all. The two compare as different, so the value has to be cleared here.
  deleted_and_changed[0].mine.reset();
  EXPECT_EQ(std::get<1>(merge::merge_document(&base, nullptr, &changed).value()),
            deleted_and_changed);
  // A collection and an environment have no common members to merge, so the result is one conflict
  // over the whole documents, even though the base is a collection like mine.
  EXPECT_EQ(std::get<1>(merge::merge_document(&base, &changed, &env).value()),
            whole(&base, &changed, &env));
  const auto conflict = merge::document_conflict(&base, &changed, &env).value();
  // The `kind` member lets a reader of the conflict tell which type of document each side holds.
  EXPECT_EQ(conflict.mine->at("kind"), "collection");
  EXPECT_EQ(conflict.theirs->at("kind"), "environment");
  EXPECT_EQ(conflict.theirs->size(), 7u);

  // A base of the other kind takes no part: whatever differs between the sides is a conflict.
  const Document renamed = collection_doc(edited([](nlohmann::json& c) { top(c)["name"] = "y"; }));
  // The sides differ in one place, the name of request 12, where one has x and the other y. The
  // environment passed as base has no such request, so the base value is empty, as if there were
  // no base.
  EXPECT_EQ(shown(std::get<1>(merge::merge_document(&env, &changed, &renamed).value())),
            shown(std::vector<Conflict>{{request_key(12), "name", std::nullopt, "x", "y"}}));
}

TEST(MergeDocument, KeepsBaseIdentityAndMergesEnvironments) {
  auto base_json = environment_json(nlohmann::json::array({env_var("host", "a")}));
  auto mine_json = base_json;
  // Mine gets another id on purpose. The flat form leaves the id out, so this difference cannot
  // become a conflict, and the merge has to choose an identity itself.
  mine_json["id"] = id(2001);
  mine_json["variables"].push_back(env_var("port", "80"));
  auto theirs_json = base_json;
  theirs_json["colour"] = "blue";
  const Document base = read_environment(base_json), mine = read_environment(mine_json),
                 theirs = read_environment(theirs_json);
  const auto merged = std::get<merge::Merged>(merge::merge_document(&base, &mine, &theirs).value());
  const auto* env = merged.document->environment();
  ASSERT_TRUE(env);
  // The base decides the identity: the result has id 2000 although mine says 2001. Without a base,
  // as below, mine's id is taken.
  EXPECT_EQ(env->id, uuid(2000));
  EXPECT_EQ(env->colour, environment::Colour::blue);
  ASSERT_EQ(env->variables.size(), 2u);
  EXPECT_EQ(env->variables[1].name, "port");

  const auto no_base = std::get<merge::Merged>(merge::merge_document(nullptr, &mine, &mine).value());
  EXPECT_EQ(no_base.document->environment()->id, uuid(2001));

  const Document collection = collection_doc(base_document());
  const auto taken = std::get<merge::Merged>(
      merge::merge_document(nullptr, &collection, &collection).value());
  // Revision and origin are not part of the flat form either. The merged collection comes out with
  // revision 0, while its id is taken over from mine.
  EXPECT_EQ(taken.document->collection()->revision, 0u);
  EXPECT_EQ(taken.document->collection()->origin, "");
  EXPECT_EQ(taken.document->collection()->id, uuid(1000));
}

TEST(KeepMine, DecidesEveryDisagreementForMineAndRepairsTheTree) {
  const Document base = collection_doc(base_document());
  // Any fault makes `value` throw and fails the test. The result is an optional document, so a
  // check that follows `->collection()` also relies on there being one.
  const auto keep = [&](const Edit& mine_edit, const Edit& theirs_edit) {
    const Document mine = collection_doc(edited(mine_edit));
    const Document theirs = collection_doc(edited(theirs_edit));
    return merge::keep_mine(&base, &mine, &theirs).value();
  };
  // These edits serve as mine or theirs in turn, and also build the expected result: where mine
  // wins, the outcome equals the base with mine's edit alone.
  const auto rename_top = [](nlohmann::json& c) { top(c)["name"] = "m"; };
  const auto delete_top = [](nlohmann::json& c) { c["requests"] = "[]"_json; };

  // Theirs deleted what mine edited: it stays as mine has it, with its example.
  EXPECT_EQ(*keep(rename_top, delete_top)->collection(), read_collection(edited(rename_top)));
  // Mine deleted what theirs edited: it is gone.
  EXPECT_EQ(*keep(delete_top, [](nlohmann::json& c) { top(c)["name"] = "t"; })->collection(),
            read_collection(edited(delete_top)));
  // Both renamed: mine's name.
  EXPECT_EQ(keep(rename_top, [](nlohmann::json& c) { top(c)["name"] = "t"; })
                ->collection()
                ->requests[0]
                .name,
            "m");
  // A request added to a folder theirs deleted brings the folder back.
  const auto add_to_b = [](nlohmann::json& c) {
    // Theirs deletes folder B together with folder C inside it, while mine only adds request 13 to
    // B. The expected document has C again as well, so bringing a folder back restores its
    // contents as mine has them, not just the folder and the new request.
    c["folders"][1]["requests"].push_back(request(13, "n", 1));
  };
  EXPECT_EQ(*keep(add_to_b, [](nlohmann::json& c) { c["folders"].erase(1); })->collection(),
            read_collection(edited(add_to_b)));
  // Folders moved into each other: both take mine's place.
  const auto a_into_b = [](nlohmann::json& c) {
    // Mine puts A into B and leaves B at the top. Both parents must come from mine: taking just
    // A's from mine and B's from theirs would close the loop again.
    c["folders"][1]["folders"].push_back(folder_a(c));
    c["folders"].erase(0);
  };
  EXPECT_EQ(*keep(a_into_b,
                  [](nlohmann::json& c) {
                    folder_a(c)["folders"].push_back(c["folders"][1]);
                    c["folders"].erase(1);
                  })
                 ->collection(),
            read_collection(edited(a_into_b)));
  // A request theirs added to a folder mine deleted is not reached from the document.
  const auto delete_b = [](nlohmann::json& c) { c["folders"].erase(1); };
  EXPECT_EQ(*keep(delete_b,
                  [](nlohmann::json& c) {
                    // Request 13 is new on their side, so nothing of mine contradicts it directly,
                    // but its folder is gone. The expected result is mine's document without B, C
                    // or the new request.
                    c["folders"][1]["requests"].push_back(request(13, "n", 1));
                  })
                 ->collection(),
            read_collection(edited(delete_b)));
  // A contested group comes out as mine has it.
  const auto second_accept = [](nlohmann::json& c) {
    // Mine has the values x and y while theirs has z alone. Merged by position, the headers would
    // become z and y, a list neither side wrote, so the group is decided as a whole and the result
    // is x and y.
    a1(c)["request"]["headers"].push_back(pair("Accept", bytes("y")));
  };
  EXPECT_EQ(*keep(second_accept,
                  [](nlohmann::json& c) {
                    a1(c)["request"]["headers"][0] = pair("Accept", bytes("z"));
                  })
                 ->collection(),
            read_collection(edited(second_accept)));

  const Document mine = collection_doc(edited(rename_top));
  const Document theirs = collection_doc(edited([](nlohmann::json& c) { top(c)["name"] = "t"; }));
  // Mine's deletion wins even against a document theirs has renamed a request in, and the result
  // is an empty optional.
  EXPECT_FALSE(merge::keep_mine(&base, nullptr, &theirs).value());
  EXPECT_EQ(*merge::keep_mine(&base, &mine, nullptr).value()->collection(), *mine.collection());
  // Mine equals the base here, so theirs made the one change by deleting the document. `keep_mine`
  // still returns mine's document, so an untouched document also survives a deletion by the other
  // side.
  EXPECT_EQ(*merge::keep_mine(&base, &base, nullptr).value()->collection(), *base.collection());
}

TEST(MergeDocument, AModelValueWithoutJsonFormFailsTheMergeWithoutADocument) {
  tree::Collection spooled = read_collection(base_document());
  // A path with the byte 0xFF has no JSON form, so this collection is fine as a model value but
  // cannot be flattened or written out.
  spooled.requests[0].request.body =
      api_core::http::body::Spool{std::filesystem::path("/tmp/\xff"), 1, {}};
  const Document bad = Document::of(spooled);
  const Document base = collection_doc(base_document());
  // The two calls reach the fault in different ways. In the first the bad document is mine and the
  // other side is unchanged; in the second it is theirs against a deletion, where a conflict would
  // have to show it as JSON. Neither may return a document or a partial conflict.
  for (const auto& outcome : {merge::merge_document(&base, &bad, &base),
                              merge::merge_document(&base, nullptr, &bad)}) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().invariant, api_sync::kSerialiseFault);
  }
  EXPECT_FALSE(merge::keep_mine(&base, &bad, &base));
}

TEST(MergeFlat, AnIntegerAndAFloatOfTheSameAmountDiffer) {
  merge::Flat base, mine, theirs;
  // The document node is the root, so it is added without a parent.
  base.add(doc(), std::nullopt, R"({"x":1,"y":1})"_json);
  mine.add(doc(), std::nullopt, R"({"x":1.0,"y":1})"_json);
  theirs.add(doc(), std::nullopt, R"({"x":1,"y":2})"_json);
  merge::ConflictMap conflicts;
  const auto merged = merge::merge_flat(base, mine, theirs, false, conflicts);
  EXPECT_TRUE(conflicts.empty());
  // nlohmann treats 1 and 1.0 as equal, so a merge built on its `==` would take x as unchanged and
  // could lose mine's edit. For the same reason the test asks for the number type, since comparing
  // with 1.0 would pass for either.
  EXPECT_TRUE(merged.entries.at(doc())["x"].is_number_float());
  EXPECT_EQ(merged.entries.at(doc())["y"], 2);
  // Equal sides win over any base.
  EXPECT_EQ(merge::merge_flat(theirs, mine, mine, false, conflicts), mine);
}

TEST(Conflicts, KeepTheFirstFindingPerKeyInKeyOrder) {
  merge::ConflictMap map;
  // The second finding below has the same node and field, so it must be dropped: the result keeps
  // 1, 2, 3 and not 4, 5, 6.
  merge::record_conflict(map, {request_key(1), "parent", 1, 2, 3});
  merge::record_conflict(map, {request_key(1), "parent", 4, 5, 6});
  merge::record_conflict(map, {request_key(1), "variables", 1, 1, 1});
  merge::record_conflict(map, {request_key(1), "headers", 1, 1, 1});
  // A conflict without a field is recorded after those with one but has to come out before them,
  // as an empty optional sorts before any value.
  merge::record_conflict(map, {request_key(1), std::nullopt, 1, 1, 1});
  // Recorded last and with the highest id, yet expected first: the kind of node is compared before
  // the id, and folders come before requests.
  merge::record_conflict(map, {folder_key(9), "name", 1, 1, 1});
  const std::vector<Conflict> expected = {{folder_key(9), "name", 1, 1, 1},
                                          {request_key(1), std::nullopt, 1, 1, 1},
                                          {request_key(1), "headers", 1, 1, 1},
                                          {request_key(1), "parent", 1, 2, 3},
                                          {request_key(1), "variables", 1, 1, 1}};
  EXPECT_EQ(merge::conflicts_of(map), expected);
  // Four conflicts belong to request 1, but just the one on `parent` makes it count here, and
  // folder 9 is left out because its conflict is on the name.
  EXPECT_EQ(merge::parent_conflict_nodes(map), std::vector<Node>{request_key(1)});
}

}  // namespace
