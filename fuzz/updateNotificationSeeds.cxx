// Seeds of the update notification harness: answers of both versions and a
// stored copy, each led by its selector byte.

#include <string>
#include <vector>

// Assembles JSON documents in the per-locale, flat and stored layouts, plus two nearly empty
// inputs, and puts before each the byte that selects parse mode and locale.
std::vector<std::string> fuzzSeeds() {
  const std::string action =
      "[{\"action-type\":0,\"action-data\":\"Get it\",\"action-url\":\"https://example.com/u\"},"
      "{\"action-type\":1}]";
  const std::string v11 =
      "{\"version\":\"1.1\",\"type\":2,\"level\":1,\"messages\":{\"en\":{\"title\":\"Update\","
      "\"description\":\"A patch\",\"payload\":" +
      action +
      "},\"pt\":{\"title\":\"Atualiza\\u00e7\\u00e3o\",\"description\":\"d\","
      "\"payload\":" +
      action + "},\"de_DE\":{\"title\":\"t\",\"description\":\"d\",\"payload\":" + action + "}}}";
  // Version 1.0 has no "messages" object: title, description and payload sit at the top level.
  const std::string v10 =
      "{\"version\":\"1.0\",\"type\":1,\"level\":0,\"title\":\"T\",\"description\":\"D\","
      "\"payload\":[{\"action-type\":0,\"action-data\":\"x\"}]}";
  // The product version equals the "2.4.0" that the harness passes to the parser.
  const std::string stored =
      "{\n  \"version\":\"1.1\",\n  \"type\":1,\n  \"level\":0,\n  \"product-version\":\"2.4.0\","
      "\n  \"messages\":{\n    \"en\":{\n      \"title\":\"T\",\n      \"description\":\"D\",\n"
      "      \"payload\":[\n        {\n          \"action-type\":0,\n"
      "          \"action-data\":\"x\"\n        }\n      ]\n    }\n  }\n}";
  // Selector 6 has bit 0 clear and locale index 3, pt_BR.UTF-8, to go with the "pt" message. Zero
  // selectors need an explicit length, or the string would be empty.
  return {
      std::string("\x06") + v11,
      std::string("\x00", 1) + v10,
      std::string("\x01") + stored,
      std::string("\x02") + "{\"version\":\"1.1\",\"type\":0,\"level\":0,\"messages\":{}}",
      std::string("\x00", 1),
  };
}
