/*
 * Checks at which moment plat::SharedPtr deletes its object: when the last owner in the ring lets
 * go, and not before. A Node gets the address of a local int and increments it in its destructor,
 * so the count outlives the object and can be read after the deletion. The tests then copy,
 * assign, move and reset owners and read the count between the steps. Two tests also count calls
 * of a deleter, which is given to the pointer as a type.
 */
#include "plat/SharedPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Records its own deletion; deleting twice shows as a count of 2.
struct Node {
  // The int must outlive the Node, because the destructor writes through this pointer.
  explicit Node(int* deletions_) : deletions(deletions_) {}
  // Virtual so that a Leaf whose last owner is a SharedPtr<Node> is destroyed as a whole.
  virtual ~Node() { ++*deletions; }
  int* deletions;
  // Makes a Node an owner itself: deleting it also releases its hold on the next one.
  plat::SharedPtr<Node> next;
};

struct Leaf : Node {
  using Node::Node;
  int leafValue = 7;
};

TEST(SharedPtr, HoldsThreeWords) {
  EXPECT_EQ(sizeof(plat::SharedPtr<Node>), 3 * sizeof(void*));
}

TEST(SharedPtr, LastOfThreeOwnersDeletesInAnyOrder) {
  int order[] = {0, 1, 2};
  // next_permutation returns false after the last order, so an array that starts sorted goes
  // through all six.
  do {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    int deletions = 0;
    auto* owners = new plat::SharedPtr<Node>[3];
    owners[0].reset(new Node(&deletions));
    owners[1] = owners[0];
    owners[2] = plat::SharedPtr<Node>(owners[1]);
    owners[order[0]].reset();
    EXPECT_EQ(deletions, 0);
    owners[order[1]].reset();
    EXPECT_EQ(deletions, 0);
    owners[order[2]].reset();
    EXPECT_EQ(deletions, 1);
    // Destroys three pointers that are already null, so the count must stay at 1.
    delete[] owners;
    EXPECT_EQ(deletions, 1);
  } while (std::next_permutation(order, order + 3));
}

TEST(SharedPtr, ResetOfOnlyOwnerDeletesBeforeTakingNewObject) {
  // Separate counters tell which of the two objects was deleted.
  int first = 0, second = 0;
  plat::SharedPtr<Node> p(new Node(&first));
  Node* replacement = new Node(&second);
  p.reset(replacement);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(p.get(), replacement);
}

TEST(SharedPtr, ResetOfOneOfTwoOwnersKeepsObject) {
  int deletions = 0;
  plat::SharedPtr<Node> a(new Node(&deletions));
  plat::SharedPtr<Node> b(a);
  a.reset();
  EXPECT_EQ(deletions, 0);
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(b->deletions, &deletions);
  b.reset();
  EXPECT_EQ(deletions, 1);
}

struct CountingDeleter {
  // Static because the test has no deleter instance to read; tests that use it set it to 0 first,
  // since the value carries over from one test to the next.
  static int calls;
  template <typename T>
  void operator()(T* p) const {
    calls++;
    delete p;
  }
};
int CountingDeleter::calls = 0;

TEST(SharedPtr, NullPointersDeleteNothing) {
  CountingDeleter::calls = 0;
  {
    plat::SharedPtr<Node, CountingDeleter> a;
    plat::SharedPtr<Node, CountingDeleter> b(a);
    plat::SharedPtr<Node, CountingDeleter> c(nullptr);
    c = b;
    a.reset();
    // The closing brace then destroys three null pointers, and that must not reach the deleter
    // either.
    EXPECT_FALSE(b);
  }
  EXPECT_EQ(CountingDeleter::calls, 0);
}

TEST(SharedPtr, DeleterRunsOnceForLastOwner) {
  CountingDeleter::calls = 0;
  int deletions = 0;
  {
    plat::SharedPtr<Node, CountingDeleter> a(new Node(&deletions));
    plat::SharedPtr<Node, CountingDeleter> b(a);
  }
  EXPECT_EQ(CountingDeleter::calls, 1);
  EXPECT_EQ(deletions, 1);
}

struct AssignCase {
  const char* name;
  bool sameRing;     // target already shares the source's object
  bool targetAlone;  // target is the only owner of its old object
  int oldDeletions;  // deletions of the target's old object afterwards
};
const AssignCase kAssigns[] = {
    {"from another ring, target last owner", false, true, 1},
    {"from another ring, target shared", false, false, 0},
    {"within the same ring", true, false, 0},
};

TEST(SharedPtr, CopyAssignmentLeavesOldRingAndJoinsNew) {
  for (const auto& c : kAssigns) {
    SCOPED_TRACE(c.name);
    int oldDel = 0, newDel = 0;
    plat::SharedPtr<Node> source(new Node(&newDel));
    plat::SharedPtr<Node> target;
    // Stays null unless the case needs a second owner; it then keeps the old object alive past the
    // check, so oldDel is still 0.
    plat::SharedPtr<Node> otherOwner;
    if (c.sameRing) {
      target = source;
    } else {
      target.reset(new Node(&oldDel));
      if (!c.targetAlone) otherOwner = target;
    }
    target = source;
    EXPECT_EQ(oldDel, c.oldDeletions);
    EXPECT_EQ(target.get(), source.get());
    source.reset();
    EXPECT_EQ(newDel, 0);  // target still owns it
    target.reset();
    EXPECT_EQ(newDel, 1);
  }
}

TEST(SharedPtr, SelfAssignmentKeepsObject) {
  int deletions = 0;
  plat::SharedPtr<Node> p(new Node(&deletions));
  // Assigning through the reference is still self-assignment: leaving the ring first would delete
  // the object, as p is its only owner.
  plat::SharedPtr<Node>& alias = p;
  p = alias;
  p = std::move(alias);
  EXPECT_EQ(deletions, 0);
  ASSERT_TRUE(p);
  p.reset();
  EXPECT_EQ(deletions, 1);
}

// head = head->next: the source lives inside the object that leaving deletes.
TEST(SharedPtr, AssignFromInsideTheReleasedObject) {
  int deletions = 0;
  plat::SharedPtr<Node> head(new Node(&deletions));
  head->next.reset(new Node(&deletions));
  head->next->next.reset(new Node(&deletions));
  // Deleting the first Node also destroys its next, the source of this assignment. The second Node
  // survives only if head is already its owner by then: the count is 1, not 3.
  head = head->next;
  EXPECT_EQ(deletions, 1);
  head = head->next;
  EXPECT_EQ(deletions, 2);
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->next);
  head.reset();
  EXPECT_EQ(deletions, 3);
}

TEST(SharedPtr, BaseAndDerivedPointersShareOneRing) {
  int deletions = 0;
  plat::SharedPtr<Leaf> leaf(new Leaf(&deletions));
  plat::SharedPtr<Node> base(leaf);   // to the base type: implicit
  plat::SharedPtr<Leaf> again(base);  // back to the derived type: explicit
  EXPECT_EQ(again->leafValue, 7);
  EXPECT_EQ(static_cast<Node*>(leaf.get()), base.get());
  leaf.reset();
  base.reset();
  EXPECT_EQ(deletions, 0);
  again.reset();
  EXPECT_EQ(deletions, 1);  // through the virtual destructor, once
}

TEST(SharedPtr, MoveTakesThePlaceOfTheSource) {
  int deletions = 0;
  plat::SharedPtr<Node> a(new Node(&deletions));
  plat::SharedPtr<Node> keep(a);
  // A move passes ownership on without adding an owner: the Node has two before and after, finally
  // keep and c.
  plat::SharedPtr<Node> b(std::move(a));
  EXPECT_TRUE(a.isNull());
  plat::SharedPtr<Node> c;
  c = std::move(b);
  EXPECT_TRUE(b.isNull());
  keep.reset();
  EXPECT_EQ(deletions, 0);
  c.reset();
  EXPECT_EQ(deletions, 1);
}

// A vector moves its elements while growing; every ring must survive that.
TEST(SharedPtr, RingsSurviveVectorGrowth) {
  int deletions[4] = {};
  std::vector<plat::SharedPtr<Node>> owners;
  for (int i = 0; i < 4; i++)
    owners.emplace_back(new Node(&deletions[i]));
  for (int round = 0; round < 50; round++)
    owners.push_back(owners[round % 4]);
  // Drops the four first owners and rounds 0 to 5. Of 54 pointers 44 remain, 11 for each object,
  // so nothing may be deleted yet.
  owners.erase(owners.begin(), owners.begin() + 10);
  for (int d : deletions)
    EXPECT_EQ(d, 0);
  owners.clear();
  for (int d : deletions)
    EXPECT_EQ(d, 1);
}

}  // namespace
