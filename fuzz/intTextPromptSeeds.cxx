// Seeds of the interactive-login harness: a prompt of every element kind and
// answer sets of every value type, each at a few split points.

#include <string>
#include <vector>

#include "intText/UiCheck.h"
#include "intText/UiChoice.h"
#include "intText/UiEdit.h"
#include "intText/UiList.h"
#include "intText/UiMessage.h"
#include "intText/writePrompt.h"
#include "rdr/MemOutStream.h"

std::vector<std::string> fuzzSeeds();

namespace {

using plat::String;

std::string promptBytes() {
  intText::UiOptions options;
  options.emplace_back("phone");
  options.emplace_back("passcode");
  intText::UiElementList l;
  l.emplace_back(new intText::UiEdit(String("username"), String(), String(), String("User"), true));
  l.emplace_back(new intText::UiEdit(String("password"), String("a"), String("b"),
                                     String("Password"), false, String("x"), String("pw")));
  l.emplace_back(new intText::UiChoice(String("choice"), String(), String(), String("Device"),
                                       options, true, -1));
  l.emplace_back(new intText::UiList(String("realm"), String(), String(), String("Realm"),
                                     options, 1));
  l.emplace_back(new intText::UiCheck(String("keep"), String(), String(), String("Keep"), true));
  l.emplace_back(new intText::UiMessage(String("next"), String("choice=1"), String(),
                                        String("Enter the next code")));
  rdr::MemOutStream out;
  intText::writePrompt(l, out);
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

// An answer set: u16 count, then identifier, type code and value.
std::string answerBytes() {
  std::string s;
  s += std::string("\x00\x03", 2);
  s += std::string("\x04" "keep" "\x01" "\x01", 7);
  s += std::string("\x06" "choice" "\x02" "\x00\x00\x00\x01", 12);
  std::string pw = "s3cret";
  s += std::string("\x08" "password" "\x03", 10);
  s += std::string("\x00\x06", 2) + pw + std::string(32 - pw.size(), '\0');
  return s;
}

// Answers to every element of promptBytes but the message; with the
// message answered too when misfit is set.
std::string fittingAnswerBytes(bool misfit) {
  std::string s;
  s += std::string(misfit ? "\x00\x06" : "\x00\x05", 2);
  s += std::string("\x04" "keep" "\x01" "\x00", 7);
  s += std::string("\x05" "realm" "\x02" "\x00\x00\x00\x01", 11);
  s += std::string("\x06" "choice" "\x03" "\x00\x03" "sms", 13) + std::string(29, '\0');
  s += std::string("\x08" "username" "\x03" "\x00\x03" "bob", 15) + std::string(29, '\0');
  s += std::string("\x08" "password" "\x03" "\x00\x02" "pw", 14) + std::string(30, '\0');
  if (misfit) s += std::string("\x04" "next" "\x01" "\x01", 7);
  return s;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> seeds;
  for (int split : {0, 64, 127, 254}) {
    seeds.push_back(char(split & ~1) + promptBytes());
    seeds.push_back(char(split | 1) + answerBytes());
    seeds.push_back(char(split & ~1) + promptBytes() + fittingAnswerBytes(false));
    seeds.push_back(char(split & ~1) + promptBytes() + fittingAnswerBytes(true));
  }
  return seeds;
}
