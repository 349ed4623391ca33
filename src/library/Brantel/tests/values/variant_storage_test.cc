// Where values keep their data: maps made with room for their entries and for
// the record of the value that holds them, numbers and texts made in batches,
// and the records that false, true and small integers share. None of it may
// show: every such value, map and list behaves as one made the plain way,
// whatever lives longer than what. (The address sanitizer build checks that
// nothing is used after it is freed or never freed.) And the blocks that
// records and lists are made in, which are kept for reuse when given back.

#include <Brantel/DataSet.h>
#include <Brantel/Variant.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define BRANTEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRANTEL_TEST_ASAN 1
#endif
#endif
#ifdef BRANTEL_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Brantel {
namespace {

std::string Entries(const CVariantMap& map) {
  std::string text;
  for (const auto& entry : map) text += entry.first + "=" + entry.second.toString() + ";";
  return text;
}

// ---- maps made with room --------------------------------------------------------------------

TEST(VariantMapReserve, BehavesAsAPlainMapWithinAndBeyondItsRoom) {
  for (size_t room : {0u, 1u, 3u, 8u}) {
    CVariantMap map;
    map.reserve(room);
    CVariantMap sharer = map;  // shares once the map exists (room > 0)
    map.SetAt("b", CVariant(2));
    map["d"] = 4;
    CVariant& a = map["a"];
    a = 1;
    map.SetAt("c", CVariant(3));
    map["e"] = 5;  // beyond a room of 3
    EXPECT_EQ("a=1;b=2;c=3;d=4;e=5;", Entries(map)) << room;
    EXPECT_EQ(room > 0 ? 5u : 0u, sharer.size()) << room;

    // Erasing and adding again, first the entry made last, then others.
    map.erase("e");
    map["f"] = 6;
    map.erase("b");
    map.erase("c");
    map["c"] = 33;
    map["g"] = 7;
    EXPECT_EQ(1, a.int32Val()) << room;  // a reference stays valid until its entry goes
    EXPECT_EQ("a=1;c=33;d=4;f=6;g=7;", Entries(map)) << room;

    CVariantMap copy = map.clone();
    copy["a"] = 100;
    copy.erase("d");
    EXPECT_EQ("a=1;c=33;d=4;f=6;g=7;", Entries(map)) << room;
    EXPECT_EQ("a=100;c=33;f=6;g=7;", Entries(copy)) << room;
  }
}

TEST(VariantMapReserve, HandleWithAMapIsLeftAsItIs) {
  CVariantMap map;
  map["x"] = 1;
  CVariantMap sharer = map;
  map.reserve(10);
  map["y"] = 2;
  EXPECT_EQ("x=1;y=2;", Entries(sharer));
}

TEST(VariantMapReserve, LookupsTakeAnyTextForm) {
  CVariantMap map;
  map.reserve(2);
  map["key"] = 1;
  const std::string withNul("k\0y", 3);
  map[withNul] = 2;
  EXPECT_EQ(1u, map.count("key"));
  EXPECT_EQ(1u, map.count(std::string("key")));
  EXPECT_EQ(1u, map.count(std::string_view("keys", 3)));
  EXPECT_EQ(0u, map.count("k"));  // the text of a pointer ends at its NUL
  EXPECT_EQ(1u, map.count(withNul));
  EXPECT_EQ(2, map.find(withNul)->second.int32Val());
  EXPECT_EQ(1u, map.erase(withNul));
  EXPECT_EQ(0u, map.erase(withNul));
  EXPECT_EQ("key=1;", Entries(map));
}

// A value made of a map with room takes its record from that room. Whatever
// goes first, the value, the map's handles or values copied out of it, the
// others keep working.
TEST(VariantMapReserve, ValueHoldingTheMapAndTheMapOutliveEachOtherInAnyOrder) {
  enum Order { kValueFirst, kHandleFirst, kCopiedValueLast, kMapValCopyLast };
  for (Order order : {kValueFirst, kHandleFirst, kCopiedValueLast, kMapValCopyLast}) {
    CVariantMap map;
    map.reserve(2);
    map["a"] = std::string("some text that is longer than a short string");
    map["b"] = 2;
    CVariantMap handle = map;
    auto value = std::make_unique<CVariant>(std::move(map));
    EXPECT_EQ(VDT_TREE, value->GetVariantType());
    EXPECT_TRUE(map.empty());  // the handle was taken over
    value->toString();         // a cached text form goes with the record
    CVariant copied = *value;
    CVariantMap fromValue = value->mapVal();
    switch (order) {
      case kValueFirst:
        value.reset();
        copied.clear();
        handle["c"] = 3;
        EXPECT_EQ(3u, fromValue.size());
        break;
      case kHandleFirst:
        handle = CVariantMap();
        fromValue = CVariantMap();
        EXPECT_EQ(2u, value->mapVal().size());
        value.reset();
        EXPECT_EQ("a=some text that is longer than a short string;b=2;", Entries(copied.mapVal()));
        break;
      case kCopiedValueLast:
        value.reset();
        handle = CVariantMap();
        fromValue = CVariantMap();
        copied.mapVal()["z"] = 26;
        EXPECT_EQ(3u, copied.mapVal().size());
        break;
      case kMapValCopyLast:
        value.reset();
        copied.clear();
        handle = CVariantMap();
        fromValue["z"] = 26;
        EXPECT_EQ(3u, fromValue.size());
        break;
    }
  }
}

// The room holds one record: further values of the same map get their own,
// and all of them share the map.
TEST(VariantMapReserve, SeveralValuesOfOneMap) {
  CVariantMap map;
  map.reserve(1);
  map["a"] = 1;
  CVariant first(map);
  CVariant second(map);
  CVariant third;
  third = map;
  CVariant fourth(std::move(map));
  first.mapVal()["b"] = 2;
  for (const CVariant* v : {&first, &second, &third, &fourth}) EXPECT_EQ("a=1;b=2;", Entries(v->mapVal()));
  first.clear();
  fourth.clear();
  second.mapVal().erase("a");
  EXPECT_EQ("b=2;", Entries(third.mapVal()));
}

// The map handle of a value can be replaced, taken out, or given the value's
// own map back, as with any value of a map.
TEST(VariantMapReserve, ValuesMapHandleCanBeReassigned) {
  {
    CVariantMap map;
    map.reserve(1);
    map["a"] = 1;
    CVariant v(std::move(map));
    CVariantMap other;
    other["z"] = 26;
    v.mapVal() = other;  // the record now holds another map
    EXPECT_EQ("z=26;", Entries(v.mapVal()));
  }
  {
    CVariantMap map;
    map.reserve(1);
    map["a"] = 1;
    CVariant v(std::move(map));
    CVariantMap taken = std::move(v.mapVal());
    EXPECT_TRUE(v.mapVal().empty());
    v.clear();
    EXPECT_EQ("a=1;", Entries(taken));
  }
  {
    CVariantMap map;
    map.reserve(1);
    map["a"] = 1;
    CVariant v(std::move(map));
    v.mapVal() = CVariantMap(v.mapVal());  // its own map again
    v = std::move(v.mapVal());             // and moved into a new record of the same value
    EXPECT_EQ("a=1;", Entries(v.mapVal()));
  }
}

// ---- batches ------------------------------------------------------------------------------------

TEST(VariantBatch, ValuesAreThoseOfTheTypedConstructors) {
  const std::string longText = "a text long enough to need memory of its own";
  const std::string notUtf8 = "caf\xE9";
  const std::string withNul("ab\0cd", 5);
  for (size_t room : {0u, 3u, 20u}) {  // none, some, all values in the room
    std::vector<std::pair<CVariant, CVariant>> pairs;
    {
      CVariantBatch batch(room);
      pairs.emplace_back(batch(true), CVariant(true));
      pairs.emplace_back(batch(static_cast<signed char>(-5)), CVariant(static_cast<signed char>(-5)));
      pairs.emplace_back(batch(static_cast<short>(-300)), CVariant(static_cast<short>(-300)));
      pairs.emplace_back(batch(7), CVariant(7));
      pairs.emplace_back(batch(123456789), CVariant(123456789));
      pairs.emplace_back(batch(-5000000000LL), CVariant(-5000000000LL));
      pairs.emplace_back(batch(0.1), CVariant(0.1));
      pairs.emplace_back(batch(std::string()), CVariant(std::string()));
      pairs.emplace_back(batch(longText), CVariant(longText));
      pairs.emplace_back(batch(notUtf8), CVariant(notUtf8));
      pairs.emplace_back(batch(withNul), CVariant(withNul));
    }  // the batch goes first: its values keep their records
    for (auto& p : pairs) {
      const CVariant& a = p.first;
      const CVariant& b = p.second;
      EXPECT_EQ(b.GetVariantType(), a.GetVariantType()) << room << " " << b.toString();
      EXPECT_EQ(b.toString(), a.toString()) << room;
      EXPECT_EQ(b.toStringW(), a.toStringW()) << room;
      EXPECT_EQ(b.int64Val(), a.int64Val()) << room;
      EXPECT_EQ(b.doubleVal(), a.doubleVal()) << room;
      EXPECT_EQ(b.boolVal(), a.boolVal()) << room;
      EXPECT_EQ(b.Dump(), a.Dump()) << room;
      EXPECT_TRUE(a == b || b.GetVariantType() == VDT_NONE) << room << " " << b.toString();
    }
  }
}

// Values of one batch live and die independently of each other: copies,
// replacements and clones behave as with any value, and the last value to
// go frees the records.
TEST(VariantBatch, ValuesOutliveEachOtherAndTheBatch) {
  CVariant kept;
  CVariant text;
  {
    CVariantBatch batch(4);
    CVariantMap map;
    map.SetAt("a", batch(1));
    map.SetAt("b", batch(std::string("a text long enough to need memory of its own")));
    map.SetAt("c", batch(2.5));
    kept = map["c"];
    text = map["b"];
    text.toStringW();
    map["c"] = 9;  // the map's value changes, the copy keeps the old one
    EXPECT_EQ(9, map["c"].int32Val());
  }
  EXPECT_EQ(2.5, kept.doubleVal());
  CVariant clone = text.clone();
  text.clear();
  EXPECT_EQ("a text long enough to need memory of its own", clone.toString());

  // A batch made with the map it fills: a map without storage gets its
  // storage and the batch's room in one allocation, a map with storage keeps
  // it and the batch makes its own room. Either way the map, its values and
  // the value that holds the map live and die in any order.
  const std::string longText = "a text long enough to need memory of its own";
  enum class Ends { MapFirst, ValuesFirst, TreeValueLast };
  struct Case {
    const char* name;
    bool mapHasStorage;
    size_t entries;
    Ends ends;
  };
  const Case cases[] = {
      {"fresh map, the map goes first", false, 3, Ends::MapFirst},
      {"fresh map, the values go first", false, 3, Ends::ValuesFirst},
      {"fresh map held by a value", false, 3, Ends::TreeValueLast},
      {"fresh map with room for fewer entries", false, 1, Ends::MapFirst},
      {"map with storage", true, 3, Ends::MapFirst},
      {"map with storage held by a value", true, 3, Ends::TreeValueLast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVariant number;
    CVariant text;
    CVariant tree;
    {
      CVariantMap map;
      if (c.mapHasStorage) map.SetAt("0", CVariant(0));
      {
        CVariantBatch batch(map, c.entries, 2, 1);
        map.SetAt("a", batch(7));
        map.SetAt("b", batch(longText));
        map.SetAt("c", batch(-9LL));
      }
      EXPECT_EQ(c.mapHasStorage ? "0=0;a=7;b=" + longText + ";c=-9;" : "a=7;b=" + longText + ";c=-9;",
                Entries(map));
      if (c.ends != Ends::ValuesFirst) {
        number = map["a"];
        text = map["b"];
      }
      if (c.ends == Ends::TreeValueLast) tree = CVariant(std::move(map));
    }
    if (c.ends == Ends::TreeValueLast) {
      text.clear();
      number.clear();
      EXPECT_EQ(longText, tree.mapVal()["b"].toString());
      EXPECT_EQ(7, tree.mapVal()["a"].int32Val());
      tree.clear();
    } else if (c.ends == Ends::MapFirst) {
      EXPECT_EQ(7, number.int32Val());
      EXPECT_EQ(longText, text.toString());
    }
  }
}

// ---- maps made from a shape -------------------------------------------------------------------

// Maps filled through a shape hold exactly the keys put, with their values,
// whatever the map held before, whichever keys of the shape are present,
// whether the keys are put as announced or not, and whether the shape's keys
// are in order; and they behave as any map afterwards.
TEST(VariantMapShape, MapsHoldExactlyTheirPutValues) {
  static constexpr std::string_view kOrdered[] = {"alpha", "beta", "delta", "gamma", "omega"};
  static constexpr std::string_view kUnordered[] = {"omega", "alpha", "gamma", "beta", "delta"};
  enum class Before { NoMap, FilledMap };
  struct Case {
    const char* name;
    const std::string_view* keys;
    uint64_t present;              // bits announced to the batch
    std::vector<size_t> puts;      // keys put, in this order
    Before before;
    std::string expected;
  };
  const Case cases[] = {
      {"all keys", kOrdered, 0x1F, {0, 1, 2, 3, 4}, Before::NoMap, "alpha=0;beta=1;delta=2;gamma=3;omega=4;"},
      {"some keys", kOrdered, 0x15, {0, 2, 4}, Before::NoMap, "alpha=0;delta=2;omega=4;"},
      {"one key", kOrdered, 0x08, {3}, Before::NoMap, "gamma=3;"},
      {"no key", kOrdered, 0, {}, Before::NoMap, ""},
      {"a key put that was not announced", kOrdered, 0x05, {0, 1, 2}, Before::NoMap, "alpha=0;beta=1;delta=2;"},
      {"an announced key not put", kOrdered, 0x07, {0, 2}, Before::NoMap, "alpha=0;beta=;delta=2;"},
      {"keys put out of order", kOrdered, 0x07, {2, 0, 1}, Before::NoMap, "alpha=0;beta=1;delta=2;"},
      {"a map that has entries", kOrdered, 0x03, {0, 1}, Before::FilledMap, "alpha=0;beta=1;zeta=kept;"},
      {"a shape out of key order", kUnordered, 0x1F, {0, 1, 2, 3, 4}, Before::NoMap,
       "alpha=1;beta=3;delta=4;gamma=2;omega=0;"},
  };
  CVariantMapShape ordered(kOrdered, 5);
  CVariantMapShape unordered(kUnordered, 5);
  for (int round = 0; round < 2; ++round) {  // the second round reuses the shapes' maps
    for (const Case& c : cases) {
      CVariantMap map;
      if (c.before == Before::FilledMap) {
        map["zeta"] = "kept";
        map["alpha"] = "replaced";
      }
      {
        CVariantBatch values(map, c.keys == kOrdered ? ordered : unordered, c.present, c.puts.size(), 0);
        for (size_t i : c.puts) values.Put(i, values(static_cast<int>(i)));
      }
      EXPECT_EQ(c.expected, Entries(map)) << c.name;
      // An ordinary map afterwards: entries go in and out by key.
      map.SetAt("epsilon", CVariant(9));
      EXPECT_EQ(9, map["epsilon"].int32Val()) << c.name;
      EXPECT_EQ(1u, map.erase("epsilon")) << c.name;
      EXPECT_EQ(c.expected, Entries(map)) << c.name;
    }
  }
  CVariantBatch plain(1);
  EXPECT_THROW(plain.Put(0, CVariant(1)), std::logic_error);
}

// Maps made from a shape and their values outlive the shape and each other,
// and values handed on keep their maps.
TEST(VariantMapShape, MapsOutliveTheirShapeAndBatch) {
  static constexpr std::string_view kKeys[] = {"n", "t"};
  const std::string longText = "a text long enough to need memory of its own";
  CVariant kept;
  CVariant text;
  {
    CVariantMapShape shape(kKeys, 2);
    for (int i = 0; i < 3; ++i) {
      CVariantMap map;
      CVariantBatch values(map, shape, 0x3, 1, 1);
      values.Put(0, values(i));
      values.Put(1, values(longText));
      if (i == 1) {
        text = map["t"];
        kept = CVariant(std::move(map));
      }
    }
  }
  EXPECT_EQ(longText, text.toString());
  EXPECT_EQ("n=1;t=" + longText + ";", Entries(kept.mapVal()));
  kept.clear();
  EXPECT_EQ(longText, text.toString());
}

// A text ends at its first NUL and keeps well-formed UTF-8 byte for byte,
// wherever in a long text the NUL or the first non-ASCII byte falls: at the
// start, within or at the edges of the first sixteen bytes and of the eight
// after them, and in the tail; for a text made by the typed constructor and by
// a batch alike.
TEST(VariantTexts, EndAtTheFirstNulAndKeepUtf8WhereverTheyFall) {
  const std::string ascii = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL";  // 48 bytes
  for (size_t length : {5u, 16u, 24u, 33u, 48u}) {
    for (size_t at : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 23u, 24u, 31u, 32u, 40u, 47u}) {
      if (at >= length) continue;
      std::string withNul = ascii.substr(0, length);
      withNul[at] = '\0';
      std::string withUtf8 = ascii.substr(0, length);
      withUtf8.replace(at, 1, "\xC3\xA9");  // é
      const std::string utf8ThenNul = withUtf8 + std::string(1, '\0') + "tail";
      const struct {
        const std::string& text;
        std::string stored;
      } cases[] = {
          {withNul, ascii.substr(0, at)},
          {withUtf8, withUtf8},
          {utf8ThenNul, withUtf8},
      };
      for (const auto& c : cases) {
        CVariantBatch batch(1);
        EXPECT_EQ(c.stored, CVariant(c.text).toString()) << length << " " << at;
        EXPECT_EQ(c.stored, batch(c.text).toString()) << length << " " << at;
      }
    }
  }
}

// ---- shared records of common values ------------------------------------------------------------

TEST(VariantCommonValues, EachValueIsItsOwn) {
  CVariant a(1);
  CVariant b(1);
  CVariant t(true);
  EXPECT_EQ("1", a.toString());
  EXPECT_EQ(L"1", b.toStringW());
  b = 2;
  EXPECT_EQ(1, a.int32Val());
  EXPECT_EQ(2, b.int32Val());
  CVariant c = a.clone();
  a = false;
  EXPECT_EQ(1, c.int32Val());
  EXPECT_TRUE(t.boolVal());
  for (int i : {-129, -128, -1, 0, 1023, 1024}) {
    CVariant v(i);
    EXPECT_EQ(VDT_INT32, v.GetVariantType()) << i;
    EXPECT_EQ(std::to_string(i), v.toString()) << i;
    EXPECT_TRUE(v == CVariant(i)) << i;
  }
}

// ---- blocks kept for reuse ------------------------------------------------------------------------

// Blocks of one to four kilobytes come back for the next request of their
// size; smaller and larger ones are the heap's. A kept block cannot be used
// until it is taken again, nor the bytes of a block past those asked for.
TEST(VariantBlocks, BlocksOfTheKeptSizesComeBackForTheirSize) {
  struct Case {
    size_t bytes;
    bool kept;
  };
  const Case cases[] = {{100, false}, {1024, false}, {1025, true}, {1800, true}, {4096, true}, {4097, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    void* block = TakeVariantBlock(c.bytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, c.bytes);
    GiveBackVariantBlock(block, c.bytes);
#ifdef BRANTEL_TEST_ASAN
    EXPECT_EQ(__asan_region_is_poisoned(block, c.bytes), block);
#endif
    void* again = TakeVariantBlock(c.bytes);
    if (c.kept) EXPECT_EQ(again, block);
#ifdef BRANTEL_TEST_ASAN
    EXPECT_EQ(__asan_region_is_poisoned(again, c.bytes), nullptr);
    // Past the bytes asked for: a kept block's slack, or the heap's red zone.
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(again) + c.bytes));
#endif
    std::memset(again, 0x11, c.bytes);
    GiveBackVariantBlock(again, c.bytes);
  }
}

// What is kept is bounded: of many blocks given back at once, the first ones
// are kept and come back, last given first, and the rest went to the heap.
TEST(VariantBlocks, KeptBlocksAreBounded) {
  constexpr size_t kBytes = 4000;
  constexpr size_t kCount = 400;  // well over a megabyte
  std::vector<void*> first;
  for (size_t i = 0; i < kCount; ++i) first.push_back(TakeVariantBlock(kBytes));
  for (void* block : first) GiveBackVariantBlock(block, kBytes);
  std::vector<void*> second;
  for (size_t i = 0; i < kCount; ++i) {
    second.push_back(TakeVariantBlock(kBytes));
    std::memset(second.back(), 0x33, kBytes);
  }
  // The kept blocks are the first `kept` given back, taken again in reverse.
  const auto top = std::find(first.begin(), first.end(), second.front());
  ASSERT_NE(top, first.end());
  const size_t kept = static_cast<size_t>(top - first.begin()) + 1;
  for (size_t i = 0; i < kept; ++i) EXPECT_EQ(second[i], first[kept - 1 - i]) << i;
  EXPECT_LE(kept * kBytes, size_t{512} * 1024);
  for (void* block : second) GiveBackVariantBlock(block, kBytes);
}

// Threads taking and giving back blocks of the same sizes at once never hold
// one block together.
TEST(VariantBlocks, ThreadsNeverShareABlock) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const size_t sizes[] = {1100, 2000, 3900};
      for (int r = 0; r < kRounds; ++r) {
        const size_t bytes = sizes[(r + t) % 3];
        unsigned char* block = static_cast<unsigned char*>(TakeVariantBlock(bytes));
        std::memset(block, t + 1, bytes);
        std::this_thread::yield();
        for (size_t i = 0; i < bytes; i += 97) {
          if (block[i] != t + 1) ++failures[t];
        }
        GiveBackVariantBlock(block, bytes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

// Lists of structure maps made and dropped again and again, as list replies
// are, keep every value (the lists and maps live in kept blocks).
TEST(VariantBlocks, ListsOfMapsStayWholeAcrossReuse) {
  const std::string text(40, 't');
  for (int round = 0; round < 20; ++round) {
    CVariantList list;
    list.reserve(60);
    for (int i = 0; i < 60; ++i) {
      CVariantMap map;
      CVariantBatch values(map, 12, 8, 4);
      for (int k = 0; k < 8; ++k) map.SetAt("n" + std::to_string(k), values(i * 100 + k));
      for (int k = 0; k < 4; ++k) map.SetAt("t" + std::to_string(k), values(text + std::to_string(i)));
      list.push_back(CVariant(std::move(map)));
    }
    for (int i = 0; i < 60; ++i) {
      const CVariantMap& map = list[i].mapVal();
      ASSERT_EQ(map.size(), 12u);
      EXPECT_EQ(map.find("n7")->second.int32Val(), i * 100 + 7);
      EXPECT_EQ(map.find("t3")->second.toString(), text + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace Brantel
