/*
 * Checks a list that owns its items through unique_ptr, reaches them by index and raises
 * EListError on bad indices and null items. Sorting sets a flag that Search requires; adding an
 * item clears it, while deleting one keeps it. The tests compare whole lists as text, so both the
 * order and the identity of equal items are visible.
 */
#include "platform/object_list.h"

#include <gtest/gtest.h>

#include <string>

namespace talvane {
namespace {

// The tag tells notes with equal numbers apart. The constructor takes the same arguments that New
// passes on.
struct Note {
    int number = 0;
    std::string tag;
    Note(int n, std::string t) : number(n), tag(std::move(t)) {}
};

// Looks at the number alone, so 5a and 5c count as equal and the sort's stability can be tested.
int ByNumber(const Note& a, const Note& b) { return a.number < b.number ? -1 : a.number > b.number ? 1 : 0; }

std::string Order(const TOwningObjectList<Note>& list) {
    std::string s;
    for (const auto& n : list) {
        s += std::to_string(n->number) + n->tag + " ";
    }
    return s;
}

TEST(OwningObjectList, AddInsertDeleteExtractClear) {
    TOwningObjectList<Note> list;
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.Add(std::make_unique<Note>(1, "a")), 0);
    EXPECT_EQ(list.Add(std::make_unique<Note>(3, "c")), 1);
    list.Insert(1, std::make_unique<Note>(2, "b"));
    list.Insert(3, std::make_unique<Note>(4, "d"));  // at Count(): appends
    Note& made = list.New(5, "e");
    EXPECT_EQ(Order(list), "1a 2b 3c 4d 5e ");
    EXPECT_EQ(list.Count(), 5);
    // IndexOf compares addresses, which shows that New returned a reference to the stored item
    // itself.
    EXPECT_EQ(list.IndexOf(&made), 4);
    EXPECT_EQ(list[2].tag, "c");
    list.SetItems(2, std::make_unique<Note>(30, "C"));
    EXPECT_EQ(list.Items(2).number, 30);
    // Extract hands ownership to the caller: the note stays usable although the list no longer
    // finds it.
    std::unique_ptr<Note> taken = list.Extract(0);
    EXPECT_EQ(taken->tag, "a");
    EXPECT_EQ(list.IndexOf(taken.get()), -1);
    // After the extraction index 0 is 2b, so this leaves 30C, 4d and 5e.
    list.Delete(0);
    EXPECT_EQ(Order(list), "30C 4d 5e ");
    EXPECT_EQ(list.First().number, 30);
    EXPECT_EQ(list.Last().number, 5);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(OwningObjectList, BadIndicesAndNullItemsRaise) {
    TOwningObjectList<Note> list;
    list.New(1, "a");
    // With one item only index 0 is valid, so 1 is the first index past the end.
    for (int bad : {-1, 1, 100}) {
        EXPECT_THROW(list.Items(bad), EListError) << bad;
        EXPECT_THROW(list.Delete(bad), EListError) << bad;
        EXPECT_THROW(list.Extract(bad), EListError) << bad;
        EXPECT_THROW(list.SetItems(bad, std::make_unique<Note>(0, "")), EListError) << bad;
    }
    // Insert also accepts Count() as an append position, so here the first bad index is 2 and not
    // 1.
    EXPECT_THROW(list.Insert(2, std::make_unique<Note>(0, "")), EListError);
    EXPECT_THROW(list.Insert(-1, std::make_unique<Note>(0, "")), EListError);
    EXPECT_THROW(list.Add(nullptr), EListError);
    // None of the refused calls may have changed the list.
    EXPECT_EQ(list.Count(), 1);
    TOwningObjectList<Note> empty;
    EXPECT_THROW(empty.First(), EListError);
}

TEST(OwningObjectList, SortedFlagAndSearchForTheFirstEqual) {
    TOwningObjectList<Note> list;
    const std::pair<int, const char*> items[] = {{5, "a"}, {2, "b"}, {5, "c"}, {1, "d"}, {5, "e"}, {9, "f"}, {2, "g"}};
    for (const auto& [n, t] : items) {
        list.New(n, t);
    }
    EXPECT_FALSE(list.Sorted());
    Note probe(5, "");
    EXPECT_THROW(list.Search(probe, ByNumber), EListError);
    try {
        list.Search(probe, ByNumber);
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Lista de Objetos não foi ordenada por chamada ao método \"Sort\"");
    }
    list.Sort(ByNumber);
    EXPECT_TRUE(list.Sorted());
    EXPECT_EQ(Order(list), "1d 2b 2g 5a 5c 5e 9f ");  // equal items keep their order
    // The index is that of the first equal item: the fives stand at 3, 4 and 5, so 5 gives 3. The
    // absent 3 gives -1.
    const std::pair<int, int> searches[] = {{5, 3}, {2, 1}, {1, 0}, {9, 6}, {0, -1}, {3, -1}, {10, -1}};
    for (const auto& [n, index] : searches) {
        EXPECT_EQ(list.Search(Note(n, ""), ByNumber), index) << n;
    }
    list.Delete(0);  // removing keeps the order
    EXPECT_TRUE(list.Sorted());
    // New, Insert and Add must each clear the flag, so the list is sorted again between them.
    list.New(0, "z");
    EXPECT_FALSE(list.Sorted());
    list.Sort(ByNumber);
    list.Insert(0, std::make_unique<Note>(7, "y"));
    EXPECT_FALSE(list.Sorted());
    list.Sort(ByNumber);
    list.Add(std::make_unique<Note>(8, "x"));
    EXPECT_FALSE(list.Sorted());
    TOwningObjectList<Note> empty;
    // Even an empty list has to be sorted before a search; only then does the search answer -1.
    empty.Sort(ByNumber);
    EXPECT_EQ(empty.Search(probe, ByNumber), -1);
}

}  // namespace
}  // namespace talvane
