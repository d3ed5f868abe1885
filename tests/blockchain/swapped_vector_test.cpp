// The swapped vector's file layout, cache accounting and recovery from torn
// or mismatched files, including a writer killed at random points.
#include "blockchain/swapped_vector.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

namespace {

struct Item {
  uint64_t number = 0;
  std::string payload;

  void serialize(cn::ISerializer& s) {
    s(number, "number");
    s(payload, "payload");
  }
  bool operator==(const Item& other) const { return number == other.number && payload == other.payload; }
};

// Binary size of an item: varint number (1 byte below 128), varint length, bytes.
Item makeItem(uint64_t number, size_t payloadSize) {
  return Item{number, std::string(payloadSize, static_cast<char>('a' + number % 26))};
}

class SwappedVectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("swapped-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    items = (folder / "blocks.dat").string();
    indexes = (folder / "blockindexes.dat").string();
  }
  void TearDown() override { boost::filesystem::remove_all(folder); }

  uint64_t fileLength(const std::string& path) { return boost::filesystem::file_size(path); }

  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  boost::filesystem::path folder;
  std::string items;
  std::string indexes;
};

uint64_t countIn(const std::string& indexBytes) {
  uint64_t count = 0;
  for (int i = 7; i >= 0; --i) count = (count << 8) | static_cast<uint8_t>(indexBytes[i]);
  return count;
}

TEST_F(SwappedVectorTest, ZeroCapacityTouchesNoFile) {
  cn::SwappedVector<Item> v;
  EXPECT_FALSE(v.open(items, indexes, 0));
  EXPECT_FALSE(boost::filesystem::exists(items));
  EXPECT_FALSE(boost::filesystem::exists(indexes));
}

TEST_F(SwappedVectorTest, NewPairAndFileLayout) {
  cn::SwappedVector<Item> v;
  ASSERT_TRUE(v.open(items, indexes, 16));
  EXPECT_EQ(0u, v.size());
  EXPECT_EQ(0u, fileLength(items));
  EXPECT_EQ(std::string(8, '\0'), readFile(indexes));

  // Items of 2 + n bytes each.
  v.push_back(makeItem(1, 3));
  v.push_back(makeItem(2, 10));
  v.push_back(makeItem(3, 0));
  EXPECT_EQ(3u, v.size());
  EXPECT_EQ(5u + 12u + 2u, fileLength(items));
  const std::string index = readFile(indexes);
  ASSERT_EQ(20u, index.size());
  EXPECT_EQ(3u, countIn(index));
  EXPECT_EQ(std::string("\x05\0\0\0\x0c\0\0\0\x02\0\0\0", 12), index.substr(8));
}

TEST_F(SwappedVectorTest, PopThenPushReusesTheSlotAndReopenIgnoresTheTail) {
  {
    cn::SwappedVector<Item> v;
    ASSERT_TRUE(v.open(items, indexes, 16));
    for (uint64_t i = 0; i < 5; ++i) v.push_back(makeItem(i, 4));
    v.pop_back();
    v.pop_back();
    EXPECT_THROW(v[3], std::runtime_error);
    v.push_back(makeItem(77, 1));
    EXPECT_EQ(4u, v.size());
    EXPECT_EQ(makeItem(77, 1), v[3]);
    v.pop_back();
  }
  // Both files keep the popped bytes; only the count says what is there.
  EXPECT_EQ(8u + 5 * 4u, fileLength(indexes));
  cn::SwappedVector<Item> reopened;
  ASSERT_TRUE(reopened.open(items, indexes, 16));
  ASSERT_EQ(3u, reopened.size());
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(makeItem(i, 4), reopened[i]);
}

TEST_F(SwappedVectorTest, CacheAccounting) {
  cn::SwappedVector<Item> v;
  ASSERT_TRUE(v.open(items, indexes, 4));
  for (uint64_t i = 0; i < 5; ++i) v.push_back(makeItem(i, 2));
  // The appended items are cached: 1..4 (0 was evicted by the fifth append).
  EXPECT_EQ(makeItem(4, 2), v[4]);
  EXPECT_EQ(1u, v.hits());
  EXPECT_EQ(makeItem(0, 2), v[0]);  // miss, evicts 1
  EXPECT_EQ(1u, v.misses());
  EXPECT_EQ(makeItem(0, 2), v[0]);
  EXPECT_EQ(2u, v.hits());
  EXPECT_EQ(makeItem(1, 2), v[1]);  // evicted above
  EXPECT_EQ(2u, v.misses());
  EXPECT_THROW(v[5], std::runtime_error);
}

// With the cache full, appending one of the vector's own items evicts the
// very entry being appended; the item must survive that.
TEST_F(SwappedVectorTest, AppendingAnItemOfItsOwnWithAFullCache) {
  cn::SwappedVector<Item> v;
  ASSERT_TRUE(v.open(items, indexes, 1));
  v.push_back(makeItem(0, 40));
  v.push_back(makeItem(1, 40));
  v.push_back(v[0]);  // v[0] is the one cached entry
  EXPECT_EQ(makeItem(0, 40), v[2]);
  EXPECT_EQ(makeItem(0, 40), v[0]);
}

TEST_F(SwappedVectorTest, ClearKeepsFileLengths) {
  cn::SwappedVector<Item> v;
  ASSERT_TRUE(v.open(items, indexes, 4));
  for (uint64_t i = 0; i < 3; ++i) v.push_back(makeItem(i, 2));
  const uint64_t itemsLength = fileLength(items);
  v.clear();
  EXPECT_EQ(0u, v.size());
  EXPECT_EQ(0u, countIn(readFile(indexes)));
  EXPECT_EQ(itemsLength, fileLength(items));
  EXPECT_EQ(20u, fileLength(indexes));
  EXPECT_THROW(v[0], std::runtime_error);
}

TEST_F(SwappedVectorTest, TornTailsAreCutToTheCompletePrefix) {
  struct Case {
    const char* what;
    uint64_t keepItemBytes;   // items file cut to this length
    uint64_t keepIndexBytes;  // index file cut to this length
    uint64_t expectedSize;
  };
  // Five items of 6 bytes each: items file 30 bytes, index file 28 bytes.
  const Case cases[] = {
      {"intact", 30, 28, 5},
      {"last item half written", 27, 28, 4},
      {"two items missing", 18, 28, 3},
      {"last size slot torn", 30, 26, 4},
      {"no size slots", 30, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boost::filesystem::remove(items);
    boost::filesystem::remove(indexes);
    {
      cn::SwappedVector<Item> v;
      ASSERT_TRUE(v.open(items, indexes, 8));
      for (uint64_t i = 0; i < 5; ++i) v.push_back(makeItem(i, 4));
    }
    boost::filesystem::resize_file(items, c.keepItemBytes);
    boost::filesystem::resize_file(indexes, c.keepIndexBytes);

    std::vector<std::string> warnings;
    cn::SwappedVector<Item> v;
    v.setWarningSink([&](const std::string& text) { warnings.push_back(text); });
    ASSERT_TRUE(v.open(items, indexes, 8));
    ASSERT_EQ(c.expectedSize, v.size());
    EXPECT_EQ(c.expectedSize == 5 ? 0u : 1u, warnings.size());
    for (uint64_t i = 0; i < v.size(); ++i) EXPECT_EQ(makeItem(i, 4), v[i]);
    EXPECT_EQ(c.expectedSize, countIn(readFile(indexes)));
    // The vector goes on from the cut.
    v.push_back(makeItem(99, 4));
    EXPECT_EQ(makeItem(99, 4), v[c.expectedSize]);
  }
}

TEST_F(SwappedVectorTest, OneFileOfThePairMissingIsRefused) {
  {
    cn::SwappedVector<Item> v;
    ASSERT_TRUE(v.open(items, indexes, 8));
    v.push_back(makeItem(1, 4));
  }
  for (const std::string& missing : {indexes, items}) {
    const std::string other = missing == items ? indexes : items;
    const std::string saved = readFile(missing);
    const std::string otherBytes = readFile(other);
    boost::filesystem::remove(missing);
    std::vector<std::string> warnings;
    cn::SwappedVector<Item> v;
    v.setWarningSink([&](const std::string& text) { warnings.push_back(text); });
    EXPECT_FALSE(v.open(items, indexes, 8));
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos, warnings[0].find("missing"));
    EXPECT_FALSE(boost::filesystem::exists(missing));
    EXPECT_EQ(otherBytes, readFile(other));
    writeFile(missing, saved);
  }
}

TEST_F(SwappedVectorTest, ShortHeaderBesideItemsIsRefused) {
  writeFile(items, std::string(10, 'x'));
  writeFile(indexes, std::string(3, '\0'));
  cn::SwappedVector<Item> v;
  v.setWarningSink([](const std::string&) {});
  EXPECT_FALSE(v.open(items, indexes, 8));
  EXPECT_EQ(10u, fileLength(items));
}

// A full disk (the items file on /dev/full, where every write fails with
// ENOSPC): the failure names its call and the system's reason, later
// writes are refused with that reason, and the visible vector is unchanged.
TEST_F(SwappedVectorTest, AFullDiskIsNamedAndLaterWritesAreRefusedWithItsReason) {
  boost::system::error_code error;
  boost::filesystem::create_symlink("/dev/full", items, error);
  if (error || !boost::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  writeFile(indexes, std::string(8, '\0'));
  cn::SwappedVector<Item> v;
  ASSERT_TRUE(v.open(items, indexes, 8));

  const std::string full = "SwappedVector::push_back, pwrite failed, No space left on device";
  for (const std::string& expected : {full, "SwappedVector::push_back, refused after an earlier failure: " + full}) {
    try {
      v.push_back(makeItem(1, 4));
      ADD_FAILURE() << "a write to a full disk was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(expected, e.what());
    }
  }
  EXPECT_EQ(0u, v.size());
  EXPECT_EQ(std::string(8, '\0'), readFile(indexes));
}

// Item i's payload is derived from i, so a reopened vector can be checked whole.
Item crashItem(uint64_t i) { return makeItem(i, 1 + (i * 37) % 300); }

TEST_F(SwappedVectorTest, WriterKilledAtRandomPointsAlwaysReopensConsistent) {
  std::mt19937 random(12345);
  uint64_t previous = 0;
  for (int round = 0; round < 25; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      cn::SwappedVector<Item> v;
      v.setWarningSink([](const std::string&) {});
      if (!v.open(items, indexes, 16)) _exit(2);
      for (uint64_t i = v.size();; ++i) {
        v.push_back(crashItem(i));
        if (i % 7 == 0) v.pop_back(), v.push_back(crashItem(i));
      }
    }
    usleep(1000 + random() % 20000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed to open the store in round " << round;

    cn::SwappedVector<Item> v;
    v.setWarningSink([](const std::string&) {});
    ASSERT_TRUE(v.open(items, indexes, 16));
    ASSERT_GE(v.size() + 1, previous);  // at most the popped-and-repushed item is lost
    for (uint64_t i = 0; i < v.size(); ++i) ASSERT_EQ(crashItem(i), v[i]) << "item " << i;
    previous = v.size();
  }
  EXPECT_GT(previous, 0u);
}

}  // namespace
