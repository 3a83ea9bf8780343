/*
 * Checks the XML tree parser by parsing small documents and comparing the resulting nodes with the
 * source text. A parse gives either a document that owns its whole tree or an error whose message
 * ends in a line and column. The tests cover namespace scoping, the merging of text, byte ranges
 * that are cut back out of the source, and the refusal of forbidden or oversized input. The last
 * ones destroy the source and move the document to show that the tree depends on neither, and
 * check the order of traversal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_protocols/xml/tree.hpp"

namespace xml = api_protocols::xml;

namespace {

// A range is half-open and counts bytes, so its length is `end - begin`. It only makes sense with
// the very text that was parsed.
std::string cut(std::string_view text, xml::Range r) {
  return std::string(text.substr(r.begin, r.end - r.begin));
}

TEST(XmlTree, ReportsNamespacesPrefixesAndAttributes) {
  const std::string text =
      R"(<?xml version="1.0"?><a:root xmlns:a="urn:a" xmlns="urn:d" x="1" a:y="2"><child/></a:root>)";
  auto doc = xml::parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  const auto& root = *doc->root;
  EXPECT_EQ(root.namespace_uri, "urn:a");
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(root.prefix, "a");
  // The root carries four attributes in the source, but the two xmlns declarations become bindings
  // and are not counted here.
  ASSERT_EQ(root.attributes.size(), 2u);
  EXPECT_EQ(root.attribute("x"), "1");
  // A prefixed attribute is never found by its local name alone.
  EXPECT_EQ(root.attribute("y"), std::nullopt);
  EXPECT_EQ(root.attributes[1].namespace_uri, "urn:a");
  // The child has no prefix and declares nothing, so it takes its namespace from the root's
  // default declaration.
  const auto* child = root.child("urn:d", "child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->prefix, "");
  EXPECT_EQ(child->lookup("a"), "urn:a");
  EXPECT_EQ(child->lookup(""), "urn:d");
  EXPECT_EQ(child->lookup("b"), std::nullopt);
  EXPECT_EQ(child->in_scope(), (std::vector<xml::Binding>{{"a", "urn:a"}, {"", "urn:d"}}));
}

TEST(XmlTree, LaterBindingOfAPrefixReplacesTheOuterOneInScope) {
  const std::string text =
      R"(<r xmlns:p="urn:1" xmlns:q="urn:q"><s xmlns:p="urn:2" xmlns=""/></r>)";
  auto doc = xml::parse(text);
  ASSERT_TRUE(doc);
  const auto* s = doc->root->elements().front();
  // The inner `p` takes over the outer one's place in the list instead of being added at the end.
  // The empty default declaration stays listed as an empty binding, yet `lookup` treats it as no
  // binding at all.
  EXPECT_EQ(s->in_scope(), (std::vector<xml::Binding>{{"p", "urn:2"}, {"q", "urn:q"}, {"", ""}}));
  EXPECT_EQ(s->lookup("p"), "urn:2");
  EXPECT_EQ(s->lookup(""), std::nullopt);
}

TEST(XmlTree, KeepsChildrenInOrderWithResolvedTextAndExactRanges) {
  const std::string text =
      "<r>a &amp; <![CDATA[<b>]]>c<!-- note --><?pi data?><e k='v'>x</e><f /></r>";
  auto doc = xml::parse(text);
  ASSERT_TRUE(doc);
  const auto& kids = doc->root->children;
  // Text, entity and CDATA section merge into one text node, so the five children are text,
  // comment, instruction, `e` and `f`.
  ASSERT_EQ(kids.size(), 5u);
  EXPECT_EQ(kids[0].kind, xml::Node::Kind::text);
  EXPECT_EQ(kids[0].text, "a & <b>c");
  // The range covers the raw source, 24 bytes here, while the resolved text has only 8 characters.
  // The length of one can't be used for the other.
  EXPECT_EQ(cut(text, kids[0].range), "a &amp; <![CDATA[<b>]]>c");
  EXPECT_EQ(kids[1].kind, xml::Node::Kind::comment);
  EXPECT_EQ(kids[1].text, " note ");
  EXPECT_EQ(cut(text, kids[1].range), "<!-- note -->");
  EXPECT_EQ(kids[2].kind, xml::Node::Kind::instruction);
  EXPECT_EQ(kids[2].target, "pi");
  EXPECT_EQ(kids[2].text, "data");
  EXPECT_EQ(cut(text, kids[2].range), "<?pi data?>");
  EXPECT_EQ(cut(text, kids[3].range), "<e k='v'>x</e>");
  EXPECT_EQ(cut(text, kids[3].element->range), "<e k='v'>x</e>");
  EXPECT_EQ(cut(text, kids[4].range), "<f />");
  EXPECT_EQ(cut(text, doc->root->range), text);
  EXPECT_EQ(doc->root->first_text(), "a & <b>c");
  EXPECT_EQ(kids[4].element->first_text(), "");
}

TEST(XmlTree, RangesCountBytesOfMultiByteText) {
  const std::string text = "<r>\xC3\xA9t\xC3\xA9<s>\xE2\x82\xAC</s></r>";
  auto doc = xml::parse(text);
  ASSERT_TRUE(doc);
  // Each é takes two bytes, so `<s>` starts at byte 3 + 2 + 1 + 2 = 8; counting characters would
  // give 6 and cut in the wrong place.
  EXPECT_EQ(cut(text, doc->root->children[1].range), "<s>\xE2\x82\xAC</s>");
}

// One input that must fail, with the exact message expected, position included.
struct Refusal {
  const char* name;
  std::string text;
  xml::Options options;
  const char* message;
};

TEST(XmlTree, RefusesWhatItMustNotRead) {
  xml::Options few;
  few.max_nodes = 3;
  xml::Options shallow;
  shallow.max_depth = 2;
  // The column is where the parser noticed the problem, not always where the construct starts: the
  // first doctype is reported at its `[`, column 13, and the mismatched tag at the name inside
  // `</r>`, column 9. The root counts towards both limits, so with three nodes allowed `<c/>` is
  // the fourth, and with two levels allowed `<b/>` is the third.
  const Refusal cases[] = {
      {"doctype",
       "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>",
       {},
       "a document type declaration is not allowed at line 1, column 13"},
      {"plain doctype",
       "<?xml version='1.0'?>\n<!DOCTYPE r SYSTEM 'r.dtd'><r/>",
       {},
       "a document type declaration is not allowed at line 2, column 27"},
      {"unbound prefix", "<p:r/>", {}, "unbound prefix at line 1, column 1"},
      {"unclosed", "<r><s></r>", {}, "mismatched tag at line 1, column 9"},
      {"empty", "", {}, "no element found at line 1, column 1"},
      {"nodes", "<r><a/><b/><c/></r>", few,
       "the document has more than 3 nodes at line 1, column 12"},
      {"depth", "<r><a><b/></a></r>", shallow,
       "the document nests more than 2 elements at line 1, column 7"},
  };
  for (const auto& c : cases) {
    auto doc = xml::parse(c.text, c.options);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().message(), c.message) << c.name;
  }
}

// The tree keeps its own copies in memory it holds as a whole: nothing may point into the
// source, and moving the document must leave every element where it was. Long text and many
// elements fill more than one block of that memory, and a text longer than a block needs one
// of its own.
TEST(XmlTree, OwnsItsTextApartFromTheSourceAndKeepsItWhenMoved) {
  const std::string long_text(100000, 'x');
  std::string text = R"(<p:r xmlns:p="urn:p" k="v &amp; w"><!--c--><?t d?>)";
  text += "line 1\nline 2\n" + long_text + "<![CDATA[ & ]]>";
  for (int i = 0; i < 2000; ++i) text += "<e n=\"" + std::to_string(i) + "\">t</e>";
  text += "</p:r>";
  auto parsed = xml::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Overwriting before freeing makes a leftover pointer into the source show up as question marks,
  // even if the memory stays readable.
  std::fill(text.begin(), text.end(), '?');
  text.clear();
  text.shrink_to_fit();
  xml::Document doc = std::move(*parsed);
  // A document that was moved from must give up its root, or two documents would refer to the same
  // elements.
  EXPECT_EQ(parsed->root, nullptr);
  // Starting from an empty document exercises move assignment, after the move constructor above.
  xml::Document moved;
  moved = std::move(doc);

  const auto& root = *moved.root;
  EXPECT_EQ(root.name, "r");
  EXPECT_EQ(root.prefix, "p");
  EXPECT_EQ(root.namespace_uri, "urn:p");
  EXPECT_EQ(root.attribute("k"), "v & w");
  EXPECT_EQ(root.in_scope(), (std::vector<xml::Binding>{{"p", "urn:p"}}));
  // One comment, one instruction, one merged text node and 2000 elements.
  ASSERT_EQ(root.children.size(), 2003u);
  EXPECT_EQ(root.children[0].text, "c");
  EXPECT_EQ(root.children[1].target, "t");
  EXPECT_EQ(root.children[1].text, "d");
  EXPECT_EQ(root.children[2].text, "line 1\nline 2\n" + long_text + " & ");
  std::size_t count = 0;
  for (const auto* e : root.element_children()) {
    ASSERT_EQ(e->attribute("n"), std::to_string(count)) << count;
    ASSERT_EQ(e->first_text(), "t");
    // Parents are plain pointers, so this holds only if the root kept its address through both
    // moves.
    ASSERT_EQ(e->parent, &root);
    ++count;
  }
  EXPECT_EQ(count, 2000u);
}

TEST(XmlTree, DescendantsAreInDocumentOrder) {
  auto doc = xml::parse("<a><b><c/></b><d/></a>");
  ASSERT_TRUE(doc);
  std::string names;
  // The walk includes the starting element and goes into `b` before its sibling `d`.
  for (const auto* e : xml::descendants(*doc->root)) names += e->name;
  EXPECT_EQ(names, "abcd");
}

}  // namespace
