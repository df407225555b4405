/*
 * Checks both id rules. Each creation case must be accepted with the exact trimmed id or refused
 * with the exact message of the first rule it breaks. Each accepted id must also pass
 * check_workspace_id, so anything that can be created can later be used. The loose check is shown
 * to refuse each form that could escape the folder, and to let through names that creation refuses
 * but that stay inside.
 */
#include "root/workspace_id.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

TEST(NewWorkspaceId, RulesInOrder) {
  const std::string e_acute = "\xC3\xA9";
  std::string e33, e10;
  // Each e_acute is two bytes, so 33 of them make 66 bytes and fail the 64 limit even though that
  // is only 33 characters.
  for (int i = 0; i < 33; ++i) e33 += e_acute;
  // Ten of them make 20 bytes, which is within the length limit, so this case reaches the
  // character rule instead.
  for (int i = 0; i < 10; ++i) e10 += e_acute;
  const std::string chars = "workspace id can only contain a-z, A-Z, 0-9, _ and -";
  const std::string letter = "workspace id must contain at least one letter or digit";
  const std::string reserved = "workspace id conflicts with a reserved system name";
  struct Case {
    std::string id;
    std::string want;  // the accepted id, or the error text
    bool accepted;
  };
  // ".." fails the character rule before any letter or reserved-name check runs, so its message is
  // the character one.
  const Case cases[] = {
      {"default", "default", true},
      {" \t team-1 \xE3\x80\x80", "team-1", true},  // Unicode white space is trimmed
      {std::string(64, 'a'), std::string(64, 'a'), true},
      {"A_b-9", "A_b-9", true},
      {"com0", "com0", true},
      {"lpt10", "lpt10", true},
      {"console", "console", true},
      {"nul_", "nul_", true},
      {"", "workspace id is empty", false},
      {" \n ", "workspace id is empty", false},
      {std::string(65, 'a'), "workspace id too long (max 64 chars)", false},
      {e33, "workspace id too long (max 64 chars)", false},  // 66 bytes
      {e10, chars, false},
      {"a.b", chars, false},
      {"a b", chars, false},
      {"a/b", chars, false},
      {"..", chars, false},
      {"---", letter, false},
      {"_", letter, false},
      {"CON", reserved, false},
      {"Lpt1", reserved, false},
      {"nul", reserved, false},
      {"cOm9", reserved, false},
  };
  for (const auto& c : cases) {
    auto r = validate_new_workspace_id(c.id);
    // ASSERT stops at a wrong outcome, so the next line never reads the value or the error of the
    // wrong side.
    ASSERT_EQ(r.has_value(), c.accepted) << c.id;
    EXPECT_EQ(c.accepted ? *r : r.error(), c.want) << c.id;
    if (c.accepted) {
      EXPECT_TRUE(check_workspace_id(*r)) << "an id that can be created must pass: " << *r;
    }
  }
}

TEST(CheckWorkspaceId, RefusesWhatCouldLeaveTheWorkspacesFolder) {
  // The string is built with an explicit length of 3 so that the NUL byte stays inside the id.
  const std::string refused[] = {"", ".", "..", "/etc", "a/b", "..\\x", "C:", "a:b", std::string("a\0b", 3)};
  for (const auto& id : refused) {
    auto r = check_workspace_id(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "invalid workspace id: " + id);
    EXPECT_FALSE(checked_workspace_dir(id));
  }
  // Names the creation rules refuse but that stay inside the folder pass.
  for (const std::string id : {"default", "...", "a b", "CON", "\xC3\xA9"}) EXPECT_TRUE(check_workspace_id(id)) << id;
}

}  // namespace
}  // namespace tallowick
