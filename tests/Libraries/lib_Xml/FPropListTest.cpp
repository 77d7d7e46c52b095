/*
 * Tests the property list: a tree of named nodes that carry name=value pairs, with typed getters
 * and setters over the text values. Most structural tests build a small tree with Child, change
 * it, and compare the text that Describe makes of it, so order and nesting are checked together.
 * The fixture compares the count of live nodes before and after a test, so a tree made with new
 * must be deleted before the test ends. The last tests cover platform sections and the xi:
 * conditionals, which unwrap or delete nodes in place.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "FHasProperties.h"
#include "FPropList.h"

namespace
{

std::string PropNarrow(const FWideString& s)
{
    return s.GetNarrow();
}

// One line per node: depth-indented name with its pairs, in tree order.
void Describe(const FPropList* node, int depth, std::string& out)
{
    // The loop follows siblings and the recursion follows children, so a call on a node also
    // prints the siblings after it. The tests pass parentless nodes, which limits the output to
    // one tree.
    for (; node != nullptr; node = node->GetNext()) {
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + PropNarrow(node->GetName());
        for (const FPropPair* p = node->GetFirstProp(); p != nullptr; p = p->GetNext())
            out += " " + PropNarrow(p->GetName()) + "=" + PropNarrow(p->GetValue());
        out += "\n";
        Describe(node->GetFirstChild(), depth + 1, out);
    }
}

std::string Describe(const FPropList* first)
{
    std::string out;
    Describe(first, 0, out);
    return out;
}

// Building the node with a parent links it as the last child, so calls in sequence fix the sibling
// order. The parent then owns it: the tests delete the root alone and still expect the node count
// to return to its baseline.
FPropList* Child(FPropList* parent, const char* name, const char* propName = nullptr,
                 const char* value = nullptr)
{
    FPropList* node = new FPropList(parent, name);
    if (propName != nullptr)
        node->AddProp(propName, value);
    return node;
}

class FPropListTest : public ::testing::Test
{
protected:
    void SetUp() override { m_baseline = GetPropListCount(); }
    void TearDown() override { EXPECT_EQ(GetPropListCount(), m_baseline) << "nodes leaked"; }

    // Taken before the test body runs, so nodes that were already alive don't count as leaks of
    // this test.
    int m_baseline = 0;
};

// ---- typed getters --------------------------------------------------------------------------

TEST_F(FPropListTest, ColourValues)
{
    struct Case {
        const char* text;
        bool found;
        FUiColor colour;
    };
    // Four different components, so that a swapped or partly written fallback shows up.
    const FUiColor fallback(1, 2, 3, 4);
    // The form is strict: a hash and exactly six or eight uppercase hex digits, with nothing after
    // them. Without the last pair alpha is 255, while in "#FF800080" the final 80 gives alpha 128.
    const Case cases[] = {
        {"#FF8000", true, {255, 128, 0, 255}},
        {"#FF800080", true, {255, 128, 0, 128}},
        {"#ff8000", false, fallback},
        {"FF8000", false, fallback},
        {"#FF800", false, fallback},
        {"#FF80000", false, fallback},
        {"#FF8000 ", false, fallback},
        {"#0G0000", false, fallback},
        {"", false, fallback},
        {"#000000", true, {0, 0, 0, 255}},
    };
    FPropList node(nullptr, "n");
    for (const Case& c : cases) {
        node.SetString("c", c.text);
        // Starts as the opposite of the expected answer, so a getter that fails to write the flag
        // is caught in both directions.
        bool found = !c.found;
        EXPECT_EQ(node.GetColor("c", fallback, &found), c.colour) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
    }
    bool found = true;
    EXPECT_EQ(node.GetColor("absent", fallback, &found), fallback);
    EXPECT_FALSE(found);
}

TEST_F(FPropListTest, RectangleValuesAreInclusiveInTheText)
{
    struct Case {
        const char* text;
        bool found;
        FRect rect;
    };
    const FRect fallback(-1, -1, -1, -1);
    // The text names the last column and row inside the rectangle, while FRect holds the edge past
    // them: "0, 0, 99, 49" becomes right 100 and bottom 50. Blank numbers count as 0, so ",,,"
    // gives {0, 0, 1, 1}, and text after the fourth number is ignored. A minus sign makes the
    // value fail. Huge numbers stop at 2147483646, one below the int maximum, so that adding 1 to
    // the right and bottom can't overflow.
    const Case cases[] = {
        {"0, 0, 99, 49", true, {0, 0, 100, 50}},
        {"1,2,3", false, fallback},
        {"\t1 ,\t2 , 3,4", true, {1, 2, 4, 5}},
        {",,,", true, {0, 0, 1, 1}},
        {"1,2,3,4 and more", true, {1, 2, 4, 5}},
        {"1,2,3,4,5", true, {1, 2, 4, 5}},
        {"-1,2,3,4", false, fallback},
        {"1;2;3;4", false, fallback},
        {"", false, fallback},
        {"99999999999,0,99999999999,0", true, {2147483646, 0, 2147483647, 1}},
    };
    FPropList node(nullptr, "n");
    for (const Case& c : cases) {
        node.SetString("r", c.text);
        bool found = !c.found;
        EXPECT_EQ(node.GetRect("r", fallback, &found), c.rect) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
    }
}

TEST_F(FPropListTest, PointValues)
{
    struct Case {
        const char* text;
        bool found;
        int x, y;
    };
    // Unlike rectangles, points accept signs, and as nothing is added to them they clamp to the
    // full int range. A lone comma is two blank numbers and gives 0, 0. When the separator is
    // missing or wrong, both coordinates take the defaults 10 and 20, even if one number was
    // readable.
    const Case cases[] = {
        {"-3, +4", true, -3, 4},
        {"\t7,8 tail", true, 7, 8},
        {"5", false, 10, 20},
        {"a,b", false, 10, 20},
        {",", true, 0, 0},
        {"1 ; 2", false, 10, 20},
        {"-99999999999,99999999999", true, INT32_MIN, INT32_MAX},
    };
    FPropList node(nullptr, "n");
    for (const Case& c : cases) {
        node.SetString("p", c.text);
        bool found = !c.found;
        int x = 0;
        int y = 0;
        node.GetPoint("p", 10, 20, x, y, &found);
        EXPECT_EQ(found, c.found) << c.text;
        EXPECT_EQ(x, c.x) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
    }
}

TEST_F(FPropListTest, BoolWordsAreExact)
{
    FPropList node(nullptr, "n");
    // The default is the opposite of the word's meaning here and in the next loop, so an
    // unrecognised word can't pass by accident.
    for (const char* word :
         {"TRUE", "True", "T", "true", "t", "YES", "Yes", "Y", "yes", "y", "ON", "On", "on", "1"}) {
        node.SetString("b", word);
        EXPECT_TRUE(node.GetBool("b", false)) << word;
    }
    for (const char* word :
         {"FALSE", "False", "F", "false", "f", "NO", "No", "N", "no", "n", "OFF", "Off", "off", "0"}) {
        node.SetString("b", word);
        EXPECT_FALSE(node.GetBool("b", true)) << word;
    }
    // Matching is by whole word with fixed capitalisation, so "tRUE" and " 1" aren't recognised.
    // Such a value yields whichever default is passed, yet found is true because it only tells
    // whether the pair exists.
    for (const char* word : {"maybe", "tRUE", "yES", " 1", "2", ""}) {
        node.SetString("b", word);
        bool found = false;
        EXPECT_TRUE(node.GetBool("b", true, &found)) << word;
        EXPECT_FALSE(node.GetBool("b", false, &found)) << word;
        EXPECT_TRUE(found) << word; // the pair exists
    }
    bool found = true;
    EXPECT_TRUE(node.GetBool("absent", true, &found));
    EXPECT_FALSE(found);
}

TEST_F(FPropListTest, IntegerValues)
{
    struct Case {
        const char* text;
        bool found;
        int value;
    };
    // Leading white space is skipped and reading stops at the first unit that doesn't fit, so "
    // 12abc" is 12 and "0x10" is 0. Text without a number is a found 0, but an empty value counts
    // as not found and gives the default. A sign must touch its digits, hence 0 for "- 3". Values
    // out of range clamp to the int limits.
    const Case cases[] = {
        {"42", true, 42},
        {" 12abc", true, 12},
        {"-7", true, -7},
        {"+8", true, 8},
        {"abc", true, 0},
        {"", false, 99},
        {"\t\n 5", true, 5},
        {"99999999999", true, INT32_MAX},
        {"-99999999999", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"- 3", true, 0},
        {"0x10", true, 0},
    };
    FPropList node(nullptr, "n");
    for (const Case& c : cases) {
        node.SetString("i", c.text);
        bool found = !c.found;
        EXPECT_EQ(node.GetInt("i", 99, &found), c.value) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
    }
    // GetString differs from GetInt here: an empty value is still a found value, and the default
    // is used only when the pair is absent.
    node.SetString("i", "");
    bool found = false;
    EXPECT_TRUE(node.GetString("i", "dflt", &found).IsEmpty());
    EXPECT_TRUE(found);
    EXPECT_TRUE(node.GetString("absent", "dflt", &found) == "dflt");
    EXPECT_FALSE(found);
}

TEST_F(FPropListTest, FloatValues)
{
    struct Case {
        const char* text;
        bool found;
        double value;
    };
    // The decimal mark is a point whatever the locale, so "3,5" ends at the comma and reads as
    // 3.0. Empty text gives the default and not found, as with integers.
    const Case cases[] = {
        {"2.5", true, 2.5},   {"-0.125x", true, -0.125}, {"abc", true, 0.0}, {"", false, 7.0},
        {" 1e3", true, 1000}, {"3,5", true, 3.0},        {"+4.", true, 4.0},
    };
    FPropList node(nullptr, "n");
    for (const Case& c : cases) {
        node.SetString("f", c.text);
        bool found = !c.found;
        EXPECT_EQ(node.GetFloat("f", 7.0, &found), c.value) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
    }
    // Long values are read from their first 511 units, without overrunning anything.
    const std::string longText = "1" + std::string(600, '0');
    node.SetString("f", longText.c_str());
    // The first 511 units are a 1 and 510 zeros, still far above the largest double, so the result
    // is infinity.
    EXPECT_TRUE(std::isinf(node.GetFloat("f", 0)));
    // The prefix and the 509 zeros fill the 511 units exactly, which leaves the 9 outside the part
    // that is read.
    const std::string cut = "0." + std::string(509, '0') + "9";
    node.SetString("f", cut.c_str());
    EXPECT_EQ(node.GetFloat("f", -1), 0.0);
    // A unit outside ASCII ends the number like any other foreign character, and the 1.5 before it
    // is kept.
    FWideString odd(u"1.5\u00e9");
    node.SetString("f", odd);
    EXPECT_EQ(node.GetFloat("f", 0), 1.5);
}

TEST_F(FPropListTest, SettersFormatNumbers)
{
    FPropList node(nullptr, "n");
    node.SetInt("i", -42);
    node.SetFloat("f", 2.5);
    // Floats are stored as text with four decimals, so a value may come back rounded:
    // 123456789.98765 is kept as 123456789.9877. Code that needs more precision can't rely on a
    // round trip through SetFloat.
    node.SetFloat("g", -1.0 / 3.0);
    node.SetFloat("h", 123456789.98765);
    node.SetBool("t", true);
    node.SetBool("u", false);
    EXPECT_EQ(PropNarrow(node.GetString("i", "")), "-42");
    EXPECT_EQ(PropNarrow(node.GetString("f", "")), "2.5000");
    EXPECT_EQ(PropNarrow(node.GetString("g", "")), "-0.3333");
    EXPECT_EQ(PropNarrow(node.GetString("h", "")), "123456789.9877");
    EXPECT_EQ(PropNarrow(node.GetString("t", "")), "T");
    EXPECT_EQ(PropNarrow(node.GetString("u", "")), "F");
    EXPECT_EQ(node.GetInt("i", 0), -42);
    EXPECT_EQ(node.GetFloat("f", 0), 2.5);
}

TEST_F(FPropListTest, SetStringChangesEveryPairOfTheName)
{
    FPropList node(nullptr, "n");
    node.AddProp("a", "1");
    node.AddProp("b", "2");
    node.AddProp("a", "3");
    // Both pairs named a change in place and keep their positions around b. The next call finds no
    // pair named c and appends one.
    node.SetString("a", "x");
    node.SetString("c", "new");
    EXPECT_EQ(Describe(&node), "n a=x b=2 a=x c=new\n");
    EXPECT_EQ(node.GetPropCount(), 4);
}

// Generates a German locale where the machine has none, so that a decimal comma would
// show in any locale-dependent parsing or formatting. The work runs in a child process,
// which keeps the locale change away from other tests.
TEST_F(FPropListTest, NumbersIgnoreTheProcessLocale)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/rb-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string localeDir = std::string(dir) + "/de_DE.UTF-8";
    const std::string command = "localedef -i de_DE -f UTF-8 '" + localeDir + "' >/dev/null 2>&1";
    const bool made = std::system(command.c_str()) == 0;
    // With no locale there is nothing to test, and -1 keeps the code below from acting as the
    // child or waiting for one.
    const pid_t child = made ? fork() : -1;
    if (child == 0) {
        // Must come before setlocale, since glibc looks in LOCPATH when it loads the locale.
        setenv("LOCPATH", dir, 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            _exit(3);
        // Proves that the decimal comma is really in force. Exit codes 3 and 4 mean the locale was
        // unusable and make the parent skip, while 1 is a real failure.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 2.5);
        if (std::string(probe) != "2,5")
            _exit(4); // the locale did not take: the test would prove nothing
        // Test assertions in the child wouldn't reach the parent's results, so failures are
        // counted and passed back through the exit status.
        int failures = 0;
        {
            FPropList node(nullptr, "n");
            node.SetFloat("f", 2.5);
            node.SetInt("i", 1234567);
            failures += !(node.GetString("f", "") == "2.5000");
            failures += !(node.GetString("i", "") == "1234567");
            node.SetString("f", "3.75");
            failures += node.GetFloat("f", 0) != 3.75;
            // A parser that followed the German locale would read 3.75 here. Stopping at the comma
            // gives 3.0.
            node.SetString("f", "3,75");
            failures += node.GetFloat("f", 0) != 3.0;
            FHasProperties props;
            props.SetString("v", "0.5");
            failures += props.GetFloat("v", 0) != 0.5;
        }
        // Ends the child without running exit handlers or flushing stdio buffers inherited from
        // the parent, which exit would do a second time.
        _exit(failures == 0 ? 0 : 1);
    }
    // If fork fails, the status stays -1, which WIFEXITED doesn't accept as a normal exit, so the
    // test fails instead of passing unrun.
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    // Cleaned up before the checks below, because a skip or a failed assertion returns from the
    // test at once.
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    if (!made)
        GTEST_SKIP() << "no locale could be generated here";
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4)
        GTEST_SKIP() << "the generated locale could not be used";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- structure ------------------------------------------------------------------------------

TEST_F(FPropListTest, PairsAreSearchedInsertedAndRemoved)
{
    FPropList node(nullptr, "n");
    EXPECT_TRUE(node.AddProp(FWideString("a"), FWideString("1")));
    node.AddProp("b", "2");
    node.AddProp("a", "3");
    EXPECT_TRUE(node.FindProp("a")->GetValue() == "1"); // the first wins
    EXPECT_EQ(node.FindProp("A"), nullptr);             // exact names
    FPropPair* b = node.FindProp("b");
    EXPECT_EQ(b->GetOwner(), &node);
    // The new pair goes after b and takes its name from the pair given, here a, but its value from
    // the second argument.
    EXPECT_TRUE(b->InsertCopyAfter(node.FindProp("a"), "copy"));
    EXPECT_EQ(Describe(&node), "n a=1 b=2 a=copy a=3\n");

    FPropList other(nullptr, "o");
    other.AddProp("x", "9");
    other.AddProp("y", "8");
    // The chain runs from the given pair to the end of its list. It is copied, so other still
    // holds x and y, as the foreign pair below relies on.
    EXPECT_TRUE(b->InsertChainAfter(other.GetFirstProp()));
    EXPECT_EQ(Describe(&node), "n a=1 b=2 x=9 y=8 a=copy a=3\n");
    // A chain inserted into its own list is copied as it stood.
    FPropPair* first = node.GetFirstProp();
    // Four steps from the head reach a=copy, so the chain is a=copy a=3. Both are copied in behind
    // a=1, and the originals stay at the end.
    EXPECT_TRUE(first->InsertChainAfter(first->GetNext()->GetNext()->GetNext()->GetNext()));
    EXPECT_EQ(Describe(&node), "n a=1 a=copy a=3 b=2 x=9 y=8 a=copy a=3\n");

    // RemoveProp takes the caller's pointer by reference. It refuses a pair of another list and
    // leaves the pointer alone, but on success it sets the pointer to null, so the deleted pair
    // can't be reached through it.
    FPropPair* foreign = other.GetFirstProp();
    EXPECT_FALSE(node.RemoveProp(foreign));
    EXPECT_NE(foreign, nullptr);
    FPropPair* head = node.GetFirstProp();
    EXPECT_TRUE(node.RemoveProp(head));
    EXPECT_EQ(head, nullptr);
    FPropPair* middle = node.FindProp("x");
    EXPECT_TRUE(node.RemoveProp(middle));
    FPropPair* none = nullptr;
    EXPECT_FALSE(node.RemoveProp(none));
    EXPECT_EQ(Describe(&node), "n a=copy a=3 b=2 y=8 a=copy a=3\n");
}

// Appends go after the current last pair, however the end was reached or removed.
TEST_F(FPropListTest, AppendsFollowTheLastPairAfterInsertsAndRemovals)
{
    FPropList node(nullptr, "n");
    node.AddProp("a", "1");
    // The insertion happens behind the last pair, so the new pair becomes the end. If the list
    // kept a stale end, the next AddProp would land before a=2 or lose it.
    node.FindProp("a")->InsertCopyAfter(node.FindProp("a"), "2");
    node.AddProp("b", "3");
    FPropPair* last = node.FindProp("b");
    // Removing the last pair must move the end back to a=2, or c would be linked to a deleted
    // pair.
    EXPECT_TRUE(node.RemoveProp(last));
    node.AddProp("c", "4");
    EXPECT_EQ(Describe(&node), "n a=1 a=2 c=4\n");
    // Emptying the list has to reset both ends, so that d starts it afresh and e follows.
    while (FPropPair* p = node.GetFirstProp())
        node.RemoveProp(p);
    node.AddProp("d", "5");
    node.AddProp("e", "6");
    EXPECT_EQ(Describe(&node), "n d=5 e=6\n");
    EXPECT_EQ(node.FindProp("e")->GetPrev(), node.FindProp("d"));
}

TEST_F(FPropListTest, CloneCopiesPairsAndChildrenButNotText)
{
    FPropList* root = new FPropList(nullptr, "root");
    root->AddProp("k", "v");
    root->SetText("text");
    FPropList* a = Child(root, "a", "x", "1");
    a->SetText("inner");
    Child(a, "a1");
    Child(root, "b");
    const int before = GetPropListCount();

    FPropList* clone = root->Clone();
    // The four new nodes are root, a, a1 and b.
    EXPECT_EQ(GetPropListCount(), before + 4);
    EXPECT_EQ(Describe(clone), Describe(root));
    // A clone of a whole tree belongs to no parent, so the caller has to delete it.
    EXPECT_EQ(clone->GetParent(), nullptr);
    EXPECT_TRUE(clone->GetText().IsEmpty());
    EXPECT_TRUE(clone->GetFirstChild()->GetText().IsEmpty());
    clone->FindChild("a")->SetString("x", "changed"); // independent
    EXPECT_TRUE(a->GetString("x", "") == "1");

    FPropList* target = new FPropList(nullptr, "target");
    Child(target, "first");
    target->AppendChild(*a);
    EXPECT_EQ(Describe(target), "target\n  first\n  a x=1\n    a1\n");
    EXPECT_EQ(target->GetChildCount(), 2);

    target->CopyPropsFrom(*root);
    // Copying from itself must stop at the pairs present at the start, otherwise it would chase
    // its own additions. One k=v therefore becomes exactly two.
    target->CopyPropsFrom(*target);
    EXPECT_EQ(Describe(target).substr(0, 20), "target k=v k=v\n  fir");

    // Takes the holder by reference and nulls it after deleting the tree, which makes the second
    // call below harmless.
    DeletePropList(clone);
    EXPECT_EQ(clone, nullptr);
    DeletePropList(clone); // null holder: nothing
    DeletePropList(target);
    DeletePropList(root);
}

TEST_F(FPropListTest, DeletingAChildUnlinksItFromItsSiblings)
{
    FPropList* root = new FPropList(nullptr, "r");
    Child(root, "a");
    FPropList* b = Child(root, "b");
    Child(root, "c");
    // The destructor takes the node out of its parent's list, so the siblings close up. Deleting
    // the first child must also move the parent's head on and clear the new head's back link.
    delete b;
    EXPECT_EQ(Describe(root), "r\n  a\n  c\n");
    delete root->GetFirstChild();
    EXPECT_EQ(Describe(root), "r\n  c\n");
    EXPECT_EQ(root->GetFirstChild()->GetPrev(), nullptr);
    delete root;
}

TEST_F(FPropListTest, PlatformSectionsAreUnwrappedOrRemoved)
{
    FPropList* root = new FPropList(nullptr, "root");
    Child(root, "a");
    FPropList* msw = Child(root, "MSW_OS");
    Child(msw, "m1");
    FPropList* nested = Child(msw, "MSW_OS"); // moved children are not searched again
    Child(nested, "deep");
    Child(root, "b");
    FPropList* mac = Child(root, "MAC_OS");
    Child(mac, "x");
    FPropList* inner = Child(Child(root, "box"), "MAC_OS");
    Child(inner, "y");
    FPropList* empty = Child(root, "BORG_OS");
    (void)empty;

    // Unwrapping puts a section's children in its place and deletes the section, so an empty one
    // just vanishes. The local pointers to unwrapped or removed sections dangle from here on.
    root->UnwrapNamedDescendants("BORG_OS");
    root->UnwrapNamedDescendants("MSW_OS");
    // The search goes to any depth: the section inside box goes too, with its child y, and box
    // itself stays.
    root->RemoveNamedDescendants("MAC_OS");
    EXPECT_EQ(Describe(root), "root\n  a\n  m1\n  MSW_OS\n    deep\n  b\n  box\n");
    // Unwrapped children must point to their new parent, not to the deleted section. The text from
    // Describe wouldn't show this.
    for (FPropList* c = root->GetFirstChild(); c != nullptr; c = c->GetNext())
        EXPECT_EQ(c->GetParent(), root);
    delete root;
}

// ---- conditional sections -------------------------------------------------------------------

TEST_F(FPropListTest, DefinesApplyToLaterSiblingsAndTheirSubtrees)
{
    FPropList* root = new FPropList(nullptr, "root");
    FPropList* early = Child(root, "xi:ifndef", "Name", "X"); // before the define: stays, unwrapped
    Child(early, "early");
    Child(root, "xi:define", "Name", "X");
    FPropList* late = Child(root, "xi:ifndef", "Name", "X"); // after it: deleted
    Child(late, "late");
    FPropList* box = Child(root, "box");
    FPropList* seen = Child(box, "xi:ifdef", "Name", "X"); // inherited into the subtree
    Child(seen, "seen");
    FPropList* outer = Child(root, "xi:ifdef", "Name", "X");
    Child(outer, "xi:define", "Name", "Y");
    FPropList* innerIf = Child(outer, "xi:ifdef", "Name", "Y"); // sees the definition made inside
    Child(innerIf, "inner");
    FPropList* leak = Child(box, "xi:ifdef", "Name", "Z"); // Z defined only later, deeper
    Child(leak, "never");
    FPropList* deeper = Child(root, "deeper");
    Child(deeper, "xi:define", "Name", "Z");
    FPropList* after = Child(root, "xi:ifdef", "Name", "Z"); // Z never reaches the outer level
    Child(after, "never2");
    FPropList* noName = Child(root, "xi:ifdef"); // without a Name: an ordinary node
    Child(noName, "kept");

    // Starts at the first child, which is itself a conditional. It can be unwrapped because it has
    // a parent to hold its children. The names defined so far pass down into subtrees, but those
    // made in a subtree, like Z under deeper, don't come back up, so the later test for Z fails
    // and its section is deleted. The xi:define nodes themselves stay in the tree.
    EXPECT_TRUE(FPropList::ProcessDefines(root->GetFirstChild(), {}));
    EXPECT_EQ(Describe(root), "root\n"
                              "  early\n"
                              "  xi:define Name=X\n"
                              "  box\n"
                              "    seen\n"
                              "  xi:define Name=Y\n"
                              "  inner\n"
                              "  deeper\n"
                              "    xi:define Name=Z\n"
                              "  xi:ifdef\n"
                              "    kept\n");
    delete root;
}

TEST_F(FPropListTest, InheritedNamesAndUnwrappedChildrenKeepTheirOrder)
{
    FPropList* root = new FPropList(nullptr, "root");
    FPropList* cond = Child(root, "xi:ifdef", "Name", "OUT");
    Child(cond, "one");
    FPropList* nestedIf = Child(cond, "xi:ifndef", "Name", "OUT");
    Child(nestedIf, "gone");
    Child(cond, "two");
    Child(root, "tail");
    // OUT comes from the caller, not from a node. The outer section holds and is unwrapped, the
    // ifndef within it is deleted, and one and two take the section's place ahead of tail.
    std::vector<FWideString> defined = {FWideString("OUT")};
    FPropList::ProcessDefines(root->GetFirstChild(), defined);
    EXPECT_EQ(Describe(root), "root\n  one\n  two\n  tail\n");
    delete root;
}

// A conditional root that the caller holds is never deleted under it.
TEST_F(FPropListTest, ConditionalRootIsLeftInPlace)
{
    FPropList* root = new FPropList(nullptr, "xi:ifdef");
    root->AddProp("Name", "UNDEFINED");
    FPropList* gone = Child(root, "xi:ifdef", "Name", "UNDEFINED");
    Child(gone, "x");
    Child(root, "kept");
    // The root is passed itself and its own condition is false, yet it survives and its children
    // are still processed: the nested section goes and kept remains.
    FPropList::ProcessDefines(root, {});
    EXPECT_EQ(Describe(root), "xi:ifdef Name=UNDEFINED\n  kept\n");
    delete root;
}

} // namespace
