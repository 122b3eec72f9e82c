#include "plat/svc/paramFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "FileTestDir.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/TransactedFile.h"
#include "rdr/MemInStream.h"

namespace {

std::string str(const char* s) {
  return s ? s : "<null>";
}

TEST(ParamFile, LinesDecodeAndSplitAtTheFirstEquals) {
  struct Case {
    const char* line;
    const char* name;
    const char* value;  // null: no '='
  };
  const Case cases[] = {
      {"Name=a\\nb", "Name", "a\nb"},
      {"Flag", "Flag", nullptr},
      {"Flag=", "Flag", ""},
      {" a = b ", "a ", " b"},   // blanks around '=' belong to name and value
      {"a=b\\", "a", "b\\"},     // a backslash at the end stays
      {"a=b\\n  ", "a", "b\n"},  // an escaped line feed at the end stays
      {"a=b\\r\t", "a", "b\r"},
      {"  x=1  \r", "x", "1"},
      {"a=\\\\x\\q", "a", "\\x\\q"},
      {"a\\=b=c", "a\\", "b=c"},
      {"", "", nullptr},
      {"   ", "", nullptr},
      {"# a comment = not a setting", "# a comment ", " not a setting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = std::string(c.line) + "\n";
    rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
    plat::DString line;
    const char* value = plat::readParamLine(in, line);
    EXPECT_EQ(std::string(line.str()), c.name);
    EXPECT_EQ(str(value), str(c.value));
  }
}

// The parameters a test file sets.
struct FileConfig {
  plat::Configuration config{"Test"};
  plat::BoolParameter flag{"Flag", "A flag", false, false, &config};
  plat::IntParameter num{"Num", "A number", 1, false, &config, 0, 100};
  plat::StringParameter text{"Text", "A text", "", false, &config};

  std::string values() const {
    return std::string("Flag=") + flag.getValueStr().str() + " Num=" + num.getValueStr().str() +
           " Text=" + text.getValueStr().str();
  }
};

TEST(ParamFile, ReadFileSetsWhatItNamesAndSkipsTheRest) {
  struct Case {
    const char* name;
    std::string contents;
    const char* values;
  };
  const Case cases[] = {
      {"every kind", "Flag\nNum=7\nText=two\\nlines\n", "Flag=1 Num=7 Text=two\nlines"},
      {"no final line feed", "Num=7\nText=last", "Flag=0 Num=7 Text=last"},
      {"names in any case", "flag=yes\nNUM=0x10\n", "Flag=1 Num=16 Text="},
      {"empty value is true", "Flag=\n", "Flag=1 Num=1 Text="},
      {"unknown names, comments and refused values", "#Num=5\nOther=1\nNum=500\n\nNum = 9\n",
       "Flag=0 Num=1 Text="},
      {"a later line wins", "Num=3\nnum=4\n", "Flag=0 Num=4 Text="},
      {"carriage returns dropped", "Num=3\r\nText=a\r\n", "Flag=0 Num=3 Text=a"},
      {"a NUL ends the line's text", std::string("Num=7\0junk\nText=a\xff\n", 19),
       "Flag=0 Num=7 Text=a\xef\xbf\xbd"},
  };
  FileTestDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileConfig f;
    std::string path = dir.write("params", c.contents);
    f.config.readFile(path.c_str(), plat::kPriorityPreference);
    EXPECT_EQ(f.values(), c.values);
  }
}

TEST(ParamFile, ReadFileReportsWhatCannotBeRead) {
  FileTestDir dir;
  FileConfig f;
  // Missing: the error of opening, with its number, for the caller to judge.
  try {
    f.config.readFile((dir / "missing").c_str(), 10);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ENOENT);
  }
  // A line over 256 KiB ends the reading; the lines before it are applied.
  std::string path = dir.write("long", "Num=5\nText=" + std::string(300 * 1024, 'x') + "\nFlag\n");
  try {
    f.config.readFile(path.c_str(), 10);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "String exceeds maximum length");
  }
  EXPECT_EQ(f.values(), "Flag=0 Num=5 Text=");
}

// One rewriting operation on a file that holds initial (or nothing) before.
struct RewriteCase {
  const char* name;
  const char* initial;  // null: no file
  std::function<void(const char*)> rewrite;
  const char* after;  // null: still no file
};

TEST(ParamFile, RewritesKeepOneSortedLinePerName) {
  const RewriteCase cases[] = {
      {"set on a missing file creates it", nullptr,
       [](const char* p) { plat::setParamInFile(p, "Name", "v", 0); }, "Name=v\n"},
      {"set replaces a name of any case", "name=1\nOther=2\n",
       [](const char* p) { plat::setParamInFile(p, "NAME", "3", 0); }, "name=3\nOther=2\n"},
      {"set without value", "", [](const char* p) { plat::setParamInFile(p, "Name", nullptr, 0); },
       "Name\n"},
      {"values are escaped", nullptr,
       [](const char* p) { plat::setParamInFile(p, "T", "x\ny\\z\r", 0); }, "T=x\\ny\\\\z\\r\n"},
      {"a two-line value reads back the same", "Name=a\\nb\n",
       [](const char* p) { plat::setParamInFile(p, "Other", "1", 0); }, "Name=a\\nb\nOther=1\n"},
      {"remove", "a=1\nb=2\n", [](const char* p) { plat::removeParamFromFile(p, "B", 0); },
       "a=1\n"},
      {"remove on a missing file creates nothing", nullptr,
       [](const char* p) { plat::removeParamFromFile(p, "a", 0); }, nullptr},
      {"comments survive, the later value wins under the first spelling, blank lines collapse",
       "b=1\n# a comment\nA=2\n\na=3\n\n",
       [](const char* p) { plat::removeParamFromFile(p, "x", 0); }, "\n# a comment\nA=3\nb=1\n"},
      {"add when absent", "b=1\n",
       [](const char* p) { plat::addParamToFileIfAbsent(p, "a", "2", 0); }, "a=2\nb=1\n"},
      {"add when present writes nothing", "b=1\na=1\n",
       [](const char* p) { plat::addParamToFileIfAbsent(p, "A", "2", 0); }, "b=1\na=1\n"},
      {"a line feed in a name stays in its line", "#x\\ny\n",
       [](const char* p) { plat::setParamInFile(p, "a", "1", 0); }, "#x\\ny\na=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileTestDir dir;
    std::string path = dir / "file";
    if (c.initial) dir.write("file", c.initial);
    c.rewrite(path.c_str());
    EXPECT_EQ(readFileText(path), c.after ? c.after : "<missing>");
  }
}

TEST(ParamFile, MissingDirectoryReadsAsEmptyButCannotBeWritten) {
  FileTestDir dir;
  std::string notDir = dir.write("plain", "x");
  std::string path = notDir + "/file";
  plat::removeParamFromFile(path.c_str(), "a", 0);  // nothing to do
  EXPECT_THROW(plat::setParamInFile(path.c_str(), "a", "1", 0), plat::SystemException);
  EXPECT_EQ(readFileText(notDir), "x");
}

TEST(ParamFile, FailedRewriteLeavesTheOldFile) {
  FileTestDir dir;
  std::string path = dir.write("file", "a=1\n");
  // A directory where the replacement would be written makes the write fail.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
  EXPECT_THROW(plat::setParamInFile(path.c_str(), "b", "2", 0), plat::Exception);
  EXPECT_EQ(readFileText(path), "a=1\n");
  rmdir((path + ".tmp").c_str());
}

// A configuration with an alias, and a reference copy of it.
struct SavedConfig {
  plat::Configuration config{"Saved"};
  plat::IntParameter num{"Num", "A number", 1, false, &config};
  plat::StringParameter text{"Text", "A text", "", false, &config};
  plat::ParameterAlias alias{"OldNum", num, &config};
};

TEST(ParamFile, SaveParamChangesWritesOnlyWhatDiffers) {
  struct Case {
    const char* name;
    std::function<void(SavedConfig&)> change;
    const char* after;
  };
  const Case cases[] = {
      {"nothing differs: the file is left as it is", [](SavedConfig&) {}, "Text=x\nOldNum=5\n"},
      {"a changed value replaces the alias line's target",
       [](SavedConfig& s) { s.num.setParam("9", 10); }, "Num=9\nText=x\n"},
      {"a changed text", [](SavedConfig& s) { s.text.setParam("y z", 10); }, "Num=5\nText=y z\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileTestDir dir;
    std::string path = dir.write("file", "Text=x\nOldNum=5\n");
    SavedConfig s;
    plat::Configuration reference(s.config);
    c.change(s);
    bool written = plat::saveParamChanges(s.config, path.c_str(), reference, 0);
    EXPECT_EQ(readFileText(path), c.after);
    EXPECT_EQ(written, std::string(c.after) != "Text=x\nOldNum=5\n");
  }
}

// Two processes saving different settings to one file at the same time: each save re-reads
// the file under the lock, so none is lost.
TEST(ParamFile, ConcurrentSavesFromTwoProcessesAllSurvive) {
  FileTestDir dir;
  const std::string path = dir / "shared";
  constexpr int kSaves = 40;
  pid_t children[2];
  for (int who = 0; who < 2; ++who) {
    children[who] = fork();
    ASSERT_GE(children[who], 0);
    if (children[who] == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kSaves; ++i) {
          std::string name = std::string(who ? "b" : "a") + std::to_string(i);
          plat::setParamInFile(path.c_str(), name.c_str(), "1", 0);
        }
      } catch (plat::Exception&) {
        status = 1;
      }
      _exit(status);
    }
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  plat::ParamFileMap map;
  plat::readParamFileMap(path.c_str(), map);
  EXPECT_EQ(map.size(), 2u * kSaves);
  for (int i = 0; i < kSaves; ++i) {
    EXPECT_STREQ(map.getValue(("a" + std::to_string(i)).c_str()), "1") << i;
    EXPECT_STREQ(map.getValue(("b" + std::to_string(i)).c_str()), "1") << i;
  }
}

}  // namespace
