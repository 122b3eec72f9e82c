// A masked entry's value is a password: no heap block that held it may be
// freed with it still inside. Texts are new[] arrays, so this program's own
// new[] and delete[] look into every array freed while a test watches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "intText/UiEdit.h"
#include "intText/UiElementReader.h"
#include "intText/writePrompt.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

constexpr size_t kHeader = 16;  // keeps the arrays aligned as new[] must
const char* gSecret = nullptr;  // watched for while set
int gFreedWithSecret = 0;

}  // namespace

void* operator new[](size_t n) {
  void* base = malloc(n + kHeader);
  if (!base) throw std::bad_alloc();
  *static_cast<size_t*>(base) = n;
  return static_cast<char*>(base) + kHeader;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  void* base = malloc(n + kHeader);
  if (!base) return nullptr;
  *static_cast<size_t*>(base) = n;
  return static_cast<char*>(base) + kHeader;
}
void operator delete[](void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - kHeader;
  size_t n = *reinterpret_cast<size_t*>(base);
  if (gSecret && memmem(p, n, gSecret, strlen(gSecret))) gFreedWithSecret++;
  free(base);
}
void operator delete[](void* p, size_t) noexcept {
  operator delete[](p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  operator delete[](p);
}

namespace {

using plat::String;

intText::UiEdit* masked(const char* value) {
  return new intText::UiEdit(String("password"), String(), String(), String("Password"), false,
                             String(), String(value));
}

// Each way an entry with a value is made and freed.
struct WipeCase {
  const char* name;
  void (*run)(const char* secret);
};
const WipeCase kWipeCases[] = {
    {"made and deleted", [](const char* s) { delete masked(s); }},
    {"cloned, both deleted",
     [](const char* s) {
       intText::UiEdit* e = masked(s);
       delete e->clone();
       delete e;
     }},
    {"value replaced", [](const char* s) {
       std::unique_ptr<intText::UiEdit> e(masked(s));
       e->setValue("other");
       EXPECT_STREQ(e->value(), "other");
     }},
    {"shared by two lists",
     [](const char* s) {
       intText::UiElementList a{plat::SharedPtr<intText::UiElement>(masked(s))};
       intText::UiElementList b = a;
     }},
    {"read from a peer's prompt",
     [](const char* s) {
       intText::UiElementList list{plat::SharedPtr<intText::UiElement>(masked(s))};
       rdr::MemOutStream out;
       intText::writePrompt(list, out);
       list.clear();
       std::string bytes(static_cast<const char*>(out.data()), size_t(out.length()));
       plat::secureZero(out.data(), size_t(out.length()));
       intText::UiElementReader reader;
       rdr::MemInStream in(bytes.data(), int(bytes.size()));
       reader.read(in);
       EXPECT_STREQ(static_cast<const intText::UiEdit&>(*reader.elements()[0]).value(), s);
       reader.elements().clear();
       std::fill(bytes.begin(), bytes.end(), '\0');
     }},
};

TEST(MaskedEntry, ValueIsWipedBeforeItIsFreed) {
  for (const WipeCase& c : kWipeCases) {
    SCOPED_TRACE(c.name);
    gFreedWithSecret = 0;
    gSecret = "hunter2-secret";
    c.run(gSecret);
    gSecret = nullptr;
    EXPECT_EQ(gFreedWithSecret, 0);
  }
}

// The watch itself: an ordinary text freed with the secret is seen.
TEST(MaskedEntry, WatchSeesAnUnwipedText) {
  gFreedWithSecret = 0;
  gSecret = "hunter2-secret";
  { String plain(gSecret); }
  gSecret = nullptr;
  EXPECT_EQ(gFreedWithSecret, 1);
}

}  // namespace
