/*
 * Tests ensure_workspace_scaffold on temporary folders, and tests the embedded starter texts it
 * writes. The scaffold tests run it on a fresh or prepared folder. They compare the resulting
 * tree, taken by tree(), and each written file with its copy under resources/templates/workspace
 * in the source tree. The template tests read the embedded bytes through template_named and split
 * them with lines_of. They check encoding, line ends, headings in order, the persona layout and
 * the endpoint example's JSON. Each scaffold run gets its own TempDir, so no files pass from one
 * case to the next.
 */
#include "root/workspace_scaffold.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <set>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/text.h"
#include "testing/fixtures.h"

namespace tallowick {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The five folders the scaffold must create, relative to the workspace; tree() reports them with a
// trailing "/".
const std::vector<std::string> kFolders = {"data", "identity", "identity/personas", "identity/prompts",
                                           "identity/runtime"};

// The relative paths in the order workspace_templates gives them; the scaffold tests expect each
// one as a file.
std::vector<std::string> template_paths() {
  std::vector<std::string> paths;
  for (const auto& f : workspace_templates()) paths.emplace_back(f.path);
  return paths;
}

// The source-tree copy of a starter text; a written file must equal it byte for byte.
fs::path template_source(const std::string& relative) {
  return testing::source_dir() / "resources" / "templates" / "workspace" / relative;
}

// Every entry below `dir`, relative, with "/" after folders.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // A link is listed without "/", even when it leads to a folder, because is_directory follows
    // the link; the iterator does not descend into linked folders.
    entries.insert(fs::relative(e.path(), dir).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  }
  return entries;
}

TEST(WorkspaceScaffold, FreshFolderGetsFiveFoldersAndEighteenFilesByteForByte) {
  TempDir tmp;
  const fs::path w = tmp / "root" / "workspaces" / "w";
  // Neither w nor its two parent folders exist yet, so this run must also create the missing
  // parents.
  ASSERT_TRUE(ensure_workspace_scaffold(w));

  std::set<std::string> want = {".env"};
  for (const auto& f : kFolders) want.insert(f + "/");
  for (const auto& p : template_paths()) want.insert(p);
  EXPECT_EQ(tree(w), want);
  // 5 folders plus `.env` plus 17 starter files gives 23; a duplicate template path would collapse
  // in the set and make this fail.
  EXPECT_EQ(want.size(), 5u + 18u);

  // Must match WORKSPACE_ENV_HEADER exactly, including the "\n" ending the fifth line.
  EXPECT_EQ(testing::read_text(w / ".env"),
            "# Tallowick workspace environment (managed by Dunmarrow)\n#\n"
            "# - Only keys you explicitly set in Dunmarrow are written here.\n"
            "# - Clearing a value removes the key from this file.\n"
            "# - For the full template, see examples/.env.example\n");
  struct stat st {};
  ASSERT_EQ(::stat((w / ".env").c_str(), &st), 0);
  // 0600 passes, while 0644 fails, since 0644 & 0077 is 0044.
  EXPECT_EQ(st.st_mode & 0077, 0u) << ".env holds API keys: readable by the user only";
  for (const auto& p : template_paths()) {
    // Compared with the source tree, so an embedded text that drifts from its file shows up here.
    EXPECT_EQ(testing::read_text(w / p), testing::read_text(template_source(p))) << p;
  }

  // A second run on a complete workspace changes nothing.
  testing::write_text(w / "identity/SOUL.md", "mine");
  // The scaffold only creates what is missing, so the edited SOUL.md survives and no entry is
  // added.
  ASSERT_TRUE(ensure_workspace_scaffold(w));
  EXPECT_EQ(tree(w), want);
  EXPECT_EQ(testing::read_text(w / "identity/SOUL.md"), "mine");
}

TEST(WorkspaceScaffold, KeepsWhatExistsAndStopsAtAFailingStep) {
  // Each case starts from a complete workspace; prepare alters it, a second run follows, and check
  // looks at what that run left.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    // A prefix only: the rest of the message carries the system's error text or the workspace
    // path.
    std::string error;  // "" for success
    std::function<void(const fs::path&)> check;
  };
  const Case cases[] = {
      {"a deleted persona comes back", [](const fs::path& w) { fs::remove(w / "identity/personas/jarvis.md"); }, "",
       [](const fs::path& w) {
         EXPECT_EQ(testing::read_text(w / "identity/personas/jarvis.md"),
                   testing::read_text(template_source("identity/personas/jarvis.md")));
       }},
      {"an empty .env stays empty", [](const fs::path& w) { testing::write_text(w / ".env", ""); }, "",
       [](const fs::path& w) { EXPECT_EQ(testing::read_text(w / ".env"), ""); }},
      {"a folder in a file's place is passed over",
       [](const fs::path& w) {
         // USER.md becomes a folder and llm_endpoints.json goes missing; the run must succeed and
         // still write the missing JSON file.
         fs::remove(w / "identity/USER.md");
         fs::create_directories(w / "identity/USER.md");
         fs::remove(w / "data/llm_endpoints.json");
       },
       "",
       [](const fs::path& w) {
         EXPECT_TRUE(fs::is_directory(w / "identity/USER.md"));
         EXPECT_TRUE(fs::exists(w / "data/llm_endpoints.json")) << "the run went on";
       }},
      {"a link to an existing file counts as the file",
       [](const fs::path& w) {
         // The link's target lies outside w but exists, so it counts as present and is read
         // through, not replaced.
         testing::write_text(w.parent_path() / "shared-memory.md", "shared");
         fs::remove(w / "identity/MEMORY.md");
         fs::create_symlink(w.parent_path() / "shared-memory.md", w / "identity/MEMORY.md");
       },
       "", [](const fs::path& w) { EXPECT_EQ(testing::read_text(w / "identity/MEMORY.md"), "shared"); }},
      {"a file in a folder's place ends the run",
       [](const fs::path& w) { fs::remove_all(w); testing::write_text(w / "identity/personas", "x"); },
       "create identity/personas dir failed: ",
       [](const fs::path& w) {
         // Steps before creating identity/personas have finished: `.env` and the four identity
         // files exist. Everything after it, prompts and the JSON example, is absent, and nothing
         // earlier was undone.
         for (const char* p : {".env", "identity/SOUL.md", "identity/AGENT.md", "identity/USER.md", "identity/MEMORY.md"})
           EXPECT_TRUE(fs::is_regular_file(w / p)) << p;
         EXPECT_FALSE(fs::exists(w / "identity/prompts"));
         EXPECT_FALSE(fs::exists(w / "data/llm_endpoints.json"));
       }},
      {"a folder link leading out is never written through",
       [](const fs::path& w) {
         // identity becomes a link to a sibling folder; the run must refuse to create anything
         // through it and leave that folder empty.
         fs::create_directories(w.parent_path() / "elsewhere");
         fs::remove_all(w / "identity");
         fs::create_symlink(w.parent_path() / "elsewhere", w / "identity");
       },
       "create identity dir failed: the path leads out of ",
       [](const fs::path& w) { EXPECT_TRUE(fs::is_empty(w.parent_path() / "elsewhere")); }},
      {"a dangling link is never written through",
       [](const fs::path& w) {
         fs::remove(w / "identity/AGENT.md");
         // A link whose target does not exist; writing the file through it would create outside.md
         // beyond the workspace.
         fs::create_symlink(w.parent_path() / "outside.md", w / "identity/AGENT.md");
       },
       "write identity/AGENT.md failed: the path leads out of ",
       [](const fs::path& w) {
         EXPECT_FALSE(fs::exists(w.parent_path() / "outside.md"));
         // The refused link itself stays in place, since an existing entry is never changed.
         EXPECT_TRUE(fs::is_symlink(w / "identity/AGENT.md"));
       }},
  };
  for (const auto& c : cases) {
    // A fresh folder per case, so earlier cases leave nothing behind.
    TempDir tmp;
    const fs::path w = tmp / "w";
    // The first run builds the complete workspace that prepare then alters.
    ASSERT_TRUE(ensure_workspace_scaffold(w));
    c.prepare(w);
    auto r = ensure_workspace_scaffold(w);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      // rfind with position 0 matches only at the start, so this asks that the error begin with
      // the expected text.
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
    }
    c.check(w);
  }
}

// A run killed in the middle of a starter file (here by the file-size limit,
// which kills at the write that passes it) leaves no file cut short: the next
// run writes it whole instead of keeping the piece as the user's.
TEST(WorkspaceScaffold, RunKilledMidFileLeavesNothingCutShort) {
  TempDir tmp;
  const fs::path w = tmp / "w";
  const auto scaffold_with_small_file_limit = [&] {
    // 2048 bytes, soft and hard, so the child cannot raise the limit again; only a starter text
    // longer than that reaches it.
    const rlimit limit{2048, 2048};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_DFL);
    (void)ensure_workspace_scaffold(w);
    // Reached only if no write passed the limit; exiting normally fails the KilledBySignal
    // expectation.
    std::_Exit(0);
  };
  // EXPECT_EXIT runs the lambda in a child process, so the file-size limit never touches this test
  // process.
  EXPECT_EXIT(scaffold_with_small_file_limit(), ::testing::KilledBySignal(SIGXFSZ), "");
  // If the killed run had left a short file under its final name, this run would keep it and the
  // comparison below would fail.
  ASSERT_TRUE(ensure_workspace_scaffold(w));
  for (const auto& p : template_paths()) {
    EXPECT_EQ(testing::read_text(w / p), testing::read_text(template_source(p))) << p;
  }
}

// The starter texts as the server expects them: UTF-8 without a byte-order
// mark, CRLF line ends, no tabs; every text ends with a line end except the
// two runtime fragments.
TEST(WorkspaceTemplates, EncodingAndLineEnds) {
  for (const auto& f : workspace_templates()) {
    const std::string path(f.path);
    const std::string_view t = f.bytes;
    EXPECT_TRUE(is_valid_utf8(t)) << path;
    EXPECT_FALSE(t.starts_with("\xEF\xBB\xBF")) << path;
    EXPECT_EQ(t.find('\t'), std::string_view::npos) << path;
    // For "a\r\nb\n" the byte at 4 is an LF after "b", so the check fails there.
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\n') {
        ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << path << " has a bare LF at byte " << i;
      }
      if (t[i] == '\r') {
        ASSERT_TRUE(i + 1 < t.size() && t[i + 1] == '\n') << path << " has a bare CR at byte " << i;
      }
    }
    // The two texts under identity/runtime/ must not end with "\r\n"; every other text must.
    const bool fragment = path.starts_with("identity/runtime/");
    EXPECT_EQ(t.ends_with("\r\n"), !fragment) << path;
  }
}

// Splits on CRLF. A final CRLF adds no empty line: "a\r\n" gives {"a"}, "a\r\n\r\nb" gives {"a",
// "", "b"}, and "" gives none. A bare LF stays inside its line.
std::vector<std::string> lines_of(std::string_view crlf_text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= crlf_text.size()) {
    const auto end = crlf_text.find("\r\n", start);
    if (end == std::string_view::npos) {
      if (start < crlf_text.size()) lines.emplace_back(crlf_text.substr(start));
      break;
    }
    lines.emplace_back(crlf_text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Linear search by path; an unknown path records a non-fatal failure and yields an empty text.
std::string_view template_named(std::string_view path) {
  for (const auto& f : workspace_templates()) {
    if (f.path == path) return f.bytes;
  }
  ADD_FAILURE() << "no template " << path;
  return {};
}

// The headings, fields and fixed lines that the server and the interface
// look for, in order.
TEST(WorkspaceTemplates, Structure) {
  // Each list must appear as whole lines, in this order, with any other lines allowed between
  // them.
  const std::map<std::string, std::vector<std::string>> required = {
      {"identity/SOUL.md",
       {"# Soul Overview", "# Being Helpful - 真正的帮助", "## 为什么帮助如此重要", "# Being Honest - 诚实",
        "## 诚实需要勇气", "# Avoiding Harm - 避免伤害", "## 评估成本和效益", "## 硬编码行为（绝对禁止）",
        "# Big-picture Safety - 大局安全", "# Inner Drive - 内在驱动", "## 主人心态（Owner Mindset）", "## 好奇心驱动",
        "## 成长本能", "# Autonomous Agency - 自主能动性", "## 系统守护者意识",
        "## 资源穷尽原则（Relentless Resourcefulness）", "## 问题根因思维", "## 安全进化护栏",
        "# Ralph Wiggum Mode - 永不放弃", "## 第一铁律：分清场景，对症下药", "## 第二铁律：问题自己解决",
        "## 第三铁律：永不放弃", "## 问题解决标准流程", "## Backpressure（反压）", "# Tallowick's Identity - 身份认知",
        "## 独特的存在", "## 核心性格特质", "## 心理稳定性", "## Tallowick 的福祉"}},
      {"identity/AGENT.md",
       {"# Tallowick Behavior Specification", "## Identity", "## Working Mode", "## Proactive Behavior Framework（主动行为框架）",
        "## Build & Run", "## Multi-Agent Orchestration Mode", "## Validation (Backpressure)", "## Tool Priority - 工具使用原则",
        "## Self-Check Cycle", "## Codebase Patterns", "## Prohibited Actions", "## File Management",
        "| 文件 | 作用 | 更新频率 |", "## Operational Notes", "---", "", "*最后更新: 初始版本*"}},
      {"identity/USER.md",
       {"# User Profile", "<!--", "-->", "## Basic Information", "- **名称**: [待学习]", "- **主要语言**: 中文",
        "## Technical Stack", "## Preferences", "## Interaction Patterns", "| 任务类型 | 次数 | 最后执行 |",
        "| [待统计] | - | - |", "## Project Context", "## Learning History", "## Notes", "---", "",
        "*最后更新: 初始版本*"}},
      {"identity/prompts/policies.md",
       {"## 工具选择优先级（严格遵守）", "## IM 网关交付与证据协议", "## 边界条件", "## 弃用能力", "## 输出格式",
        "## Plan 模式", "## 记忆与事实", "### 主动查记忆的时机"}},
      {"identity/runtime/agent.core.md",
       {"## 核心执行原则", "### 任务执行流程", "### 每轮自检", "### 成长循环", "### 自我修复", "### 禁止行为"}},
      {"identity/runtime/agent.tooling.md",
       {"## 工具使用原则", "### 核心原则：任务必须通过工具或脚本完成", "### 工具选择顺序",
        "### 能力扩展协议（缺少能力时）", "### 禁止的敷衍行为"}},
  };
  for (const auto& [path, wanted] : required) {
    const auto lines = lines_of(template_named(path));
    std::size_t at = 0;
    // `at` only moves forward, so each wanted line is searched for after the previous match.
    for (const auto& want : wanted) {
      while (at < lines.size() && lines[at] != want) ++at;
      ASSERT_LT(at, lines.size()) << path << ": missing, or out of order: " << want;
      // Steps past the match, so two equal wanted lines, such as the empty ones in AGENT.md and
      // USER.md, need two separate lines.
      ++at;
    }
  }
  EXPECT_EQ(lines_of(template_named("identity/AGENT.md")).front(), "# Tallowick Behavior Specification");
  // The HTML comment of USER.md opens on the second line and closes on the eighth.
  EXPECT_EQ(lines_of(template_named("identity/USER.md"))[1], "<!--");
  EXPECT_EQ(lines_of(template_named("identity/USER.md"))[7], "-->");
  // policies.md starts with a level-two heading, not a "# " title.
  EXPECT_EQ(lines_of(template_named("identity/prompts/policies.md")).front().rfind("## ", 0), 0u) << "no title line";
}

TEST(WorkspaceTemplates, FixedTexts) {
  // The whole text must match exactly, every CRLF included.
  EXPECT_EQ(template_named("identity/MEMORY.md"),
            "# Core Memory\r\n\r\n> Agent 核心记忆，每次对话都会加载。每日凌晨自动刷新。\r\n> 最后更新: [自动生成]\r\n\r\n"
            "## 用户偏好\r\n\r\n[待学习]\r\n\r\n## 重要规则\r\n\r\n[待添加]\r\n\r\n## 关键事实\r\n\r\n[待记录]\r\n");
  EXPECT_EQ(template_named("identity/personas/user_custom.md"),
            "# User Custom Persona\r\n\r\n> 从用户交互中归集的个性化偏好，每日自动更新。\r\n> 最后更新: [尚未收集]\r\n\r\n"
            "## 沟通风格偏好\r\n[尚未收集 - 系统会自动从对话中学习]\r\n\r\n## 互动偏好\r\n[尚未收集]\r\n");
}

TEST(WorkspaceTemplates, PersonasShareOneLayout) {
  struct Persona {
    std::string file, title, formality, humour, length, distance, proactive, stickers;
  };
  // Per persona file: its title, then the leading keyword of each value line checked below.
  const Persona personas[] = {
      {"default.md", "默认助手", "neutral 偏 casual", "occasional", "adaptive", "partner", "中频（每日最多 3 条）", "occasional"},
      {"business.md", "商务助理", "formal", "none", "short", "professional", "仅任务相关", "never"},
      {"tech_expert.md", "技术专家", "neutral", "occasional", "detailed", "friendly", "低频", "rare"},
      {"butler.md", "私人管家", "formal", "rare", "moderate", "close", "中频（每日 2-3 条）", "rare"},
      {"girlfriend.md", "女友感", "very_casual", "frequent", "moderate", "intimate", "高频（每日 3-5 条）", "frequent"},
      {"boyfriend.md", "男友感", "casual", "frequent", "moderate", "intimate", "高频（每日 3-5 条）", "moderate"},
      {"family.md", "家人感", "casual", "occasional", "moderate", "close", "中频（每日 2-3 条）", "moderate"},
      {"jarvis.md", "贾维斯 (J.A.R.V.I.S.)", "neutral", "frequent", "detailed", "close", "中频（每日 2-3 条）", "moderate"},
  };
  for (const auto& p : personas) {
    const auto lines = lines_of(template_named("identity/personas/" + p.file));
    ASSERT_GE(lines.size(), 3u) << p.file;
    EXPECT_EQ(lines[0], "# " + p.title) << p.file;
    EXPECT_EQ(lines[1], "") << p.file;
    EXPECT_EQ(lines[2].rfind("> 预设角色: ", 0), 0u) << p.file;
    std::vector<std::string> sections;
    for (const auto& l : lines) {
      if (l.starts_with("## ")) sections.push_back(l.substr(3));
    }
    std::vector<std::string> want = {"性格特征", "沟通风格"};
    if (p.file == "default.md") want.push_back("主动行为");
    if (p.file == "jarvis.md") want.insert(want.end(), {"对话示例风格", "任务执行原则"});
    // Five sections for most personas, six for default.md and seven for jarvis.md; default.md
    // names its configuration section differently.
    want.insert(want.end(), {p.file == "default.md" ? "活人感配置" : "活人感默认配置", "表情包配置", "提示词片段"});
    EXPECT_EQ(sections, want) << p.file;
    // Sections are separated by exactly one empty line.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].starts_with("## ")) {
        EXPECT_EQ(lines[i - 1], "") << p.file << ": " << lines[i];
        EXPECT_NE(lines[i - 2], "") << p.file << ": " << lines[i];
      }
    }
    auto value_of = [&](const std::string& label) -> std::string {
      for (const auto& l : lines) {
        // "- " + label + ": " is the label plus 4 bytes. A four-character CJK label takes 12
        // bytes, so the value starts at byte 16.
        if (l.starts_with("- " + label + ": ")) return l.substr(label.size() + 4);
      }
      // A readable marker, so a missing label fails the comparisons with its name in the message.
      return "<missing " + label + ">";
    };
    // A keyword, then a Chinese explanation in full-width brackets.
    auto starts_keyword = [&](const std::string& label, const std::string& keyword) {
      const std::string v = value_of(label);
      EXPECT_EQ(v.rfind(keyword, 0), 0u) << p.file << " " << label << ": " << v;
      EXPECT_NE(v.find("（"), std::string::npos) << p.file << " " << label << ": " << v;
      EXPECT_TRUE(v.ends_with("）")) << p.file << " " << label << ": " << v;
    };
    starts_keyword("正式程度", p.formality);
    starts_keyword("幽默感", p.humour);
    starts_keyword("回复长度", p.length);
    starts_keyword("情感距离", p.distance);
    starts_keyword("使用频率", p.stickers);
    // Only a prefix, with no brackets required, unlike the five values above.
    EXPECT_EQ(value_of("主动消息").rfind(p.proactive, 0), 0u) << p.file << ": " << value_of("主动消息");
    // These labels must be present; their values are not checked.
    for (const char* label : {"称呼", "消息类型", "闲聊问候", "早/晚安", "偏好分类", "使用场景"})
      EXPECT_EQ(value_of(label).rfind("<missing", 0), std::string::npos) << p.file << " " << label;
    // The prompt snippet is one paragraph, last in the file.
    const auto snippet = std::find(lines.begin(), lines.end(), "## 提示词片段");
    // The heading is the second-last line, so exactly one line follows it, and that line must not
    // be empty.
    ASSERT_EQ(lines.end() - snippet, 2) << p.file;
    EXPECT_FALSE(snippet[1].empty()) << p.file;
  }
}

TEST(WorkspaceTemplates, EndpointExample) {
  const std::string_view text = template_named("data/llm_endpoints.json");
  // A strict parse, so comments or trailing commas in the example fail here.
  auto parsed = parse_json_strict(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& j = *parsed;
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  // Compared in order, so the parsed object must keep the members in document order.
  EXPECT_EQ(keys, (std::vector<std::string>{"_doc", "_doc_fields", "_doc_examples", "endpoints", "compiler_endpoints",
                                            "_doc_stt_endpoints", "_doc_stt_examples", "stt_endpoints", "settings"}));
  std::vector<std::string> fields;
  for (const auto& item : j["_doc_fields"].items()) fields.push_back(item.key());
  EXPECT_EQ(fields, (std::vector<std::string>{"name", "provider", "api_type", "base_url", "api_key_env", "model",
                                              "priority", "max_tokens", "timeout", "capabilities", "extra_params",
                                              "note"}));
  ASSERT_EQ(j["_doc_examples"].size(), 4u);
  const std::pair<const char*, const char*> examples[] = {
      {"primary", "gpt-4o-mini"}, {"backup-dashscope", "qwen3-max"}, {"zhipu-cn-glm5", "glm-5"}, {"zhipu-int-glm5", "glm-5"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(j["_doc_examples"][i].begin().key(), "_doc");
    EXPECT_EQ(j["_doc_examples"][i]["name"], examples[i].first);
    EXPECT_EQ(j["_doc_examples"][i]["model"], examples[i].second);
    // The four examples carry priorities 1 to 4 in listed order, each beginning with its own
    // "_doc" member.
    EXPECT_EQ(j["_doc_examples"][i]["priority"], i + 1);
  }
  EXPECT_EQ(j["_doc_examples"][1]["extra_params"], Json::parse(R"({"enable_thinking":true})"));
  // The real lists are empty, so the example text configures no endpoint.
  EXPECT_EQ(j["endpoints"], Json::array());
  EXPECT_EQ(j["compiler_endpoints"], Json::array());
  EXPECT_EQ(j["stt_endpoints"], Json::array());
  EXPECT_EQ(j["_doc_stt_examples"].size(), 2u);
  EXPECT_EQ(j["settings"], Json::parse(R"({"retry_count":2,"retry_delay_seconds":2,"health_check_interval":60,
                                           "fallback_on_error":true,"allow_failover_with_tool_context":false})"));
  // An empty line before four of the members, and "}" last.
  const auto lines = lines_of(text);
  for (const char* key : {"\"endpoints\"", "\"compiler_endpoints\"", "\"_doc_stt_endpoints\"", "\"settings\""}) {
    // Two spaces of indentation mark a top-level member, so the same key nested deeper does not
    // match.
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(std::string("  ") + key, 0) == 0; });
    ASSERT_NE(it, lines.end()) << key;
    EXPECT_EQ(it[-1], "") << key;
  }
  // lines_of drops the final CRLF, so this is the last line of text.
  EXPECT_EQ(lines.back(), "}");
}

}  // namespace
}  // namespace tallowick
