/*
 * Turns a fixed table of bridge commands into rows of the command table. Each row pairs a command
 * name with a bridge sub-command and the arguments it takes. Registering a row makes each argument
 * a decoded key of the command. Binding decodes the keys in the row's order into one optional text
 * per argument, and the job then hands them to run_bridge_job, which builds and runs the child.
 * The rows live in a function-local static, so the row references that registration keeps stay
 * valid after it returns.
 */
#include "bridge/commands.h"

namespace tallowick {
namespace {

// Every row lists this argument first. It has no option name because its value only chooses the
// interpreter and never reaches the command line.
const BridgeArg kVenv{"venvDir", BridgeArgUse::Venv};
const BridgeArg kWorkspace{"workspaceId", BridgeArgUse::WorkspaceDir, "--workspace-dir"};
// Optional with a fallback, so a missing or null domain still reaches the child as "--domain" with
// the fallback value. An empty string counts as given and is passed on as it is.
const BridgeArg kDomain{"domain", BridgeArgUse::Option, "--domain", true, "feishu"};

// Required options get no fallback. An optional one left out or null drops its option from the
// command line entirely, because bridge_child skips a value that is still none after the fallback.
BridgeArg option(std::string_view key, std::string_view name) { return {key, BridgeArgUse::Option, name}; }
BridgeArg optional_option(std::string_view key, std::string_view name) {
  return {key, BridgeArgUse::Option, name, true};
}

}  // namespace

// The row order is also the registration order. The tests compare their covered commands against
// this vector's size.
const std::vector<BridgeCommand>& bridge_commands() {
  // Within a row, the argument order is both the decoding order and the order in which options
  // reach the command line. The apiKey of list-models is an Environment argument, so the secret
  // travels in the child's environment and not in its argv.
  static const std::vector<BridgeCommand> rows = {
      {"tallowick_list_providers", "list-providers", {kVenv}},
      {"tallowick_list_models",
       "list-models",
       {kVenv, option("apiType", "--api-type"), option("baseUrl", "--base-url"),
        optional_option("providerSlug", "--provider-slug"),
        {"apiKey", BridgeArgUse::Environment, "DUNMARROW_API_KEY"}}},
      {"tallowick_list_skills", "list-skills", {kVenv, kWorkspace}},
      {"tallowick_install_skill", "install-skill", {kVenv, kWorkspace, option("url", "--url")}},
      {"tallowick_uninstall_skill", "uninstall-skill", {kVenv, kWorkspace, option("skillName", "--skill-name")}},
      {"tallowick_get_skill_config", "get-skill-config", {kVenv, kWorkspace, option("skillName", "--skill-name")}},
      {"tallowick_list_marketplace", "list-marketplace", {kVenv}},
      {"tallowick_ensure_channel_deps", "ensure-channel-deps", {kVenv, kWorkspace}},
      {"tallowick_health_check_endpoint",
       "health-check-endpoint",
       {kVenv, kWorkspace, optional_option("endpointName", "--endpoint-name")}},
      {"tallowick_health_check_im", "health-check-im", {kVenv, kWorkspace, optional_option("channel", "--channel")}},
      {"tallowick_feishu_validate",
       "feishu-validate",
       {kVenv, option("appId", "--app-id"), option("appSecret", "--app-secret"), kDomain}},
      {"tallowick_feishu_onboard_start", "feishu-onboard-start", {kVenv, kDomain}},
      {"tallowick_feishu_onboard_poll", "feishu-onboard-poll", {kVenv, kDomain, option("deviceCode", "--device-code")}},
      {"tallowick_wecom_onboard_start", "wecom-onboard-start", {kVenv}},
      {"tallowick_wecom_onboard_poll", "wecom-onboard-poll", {kVenv, option("scode", "--scode")}},
      {"tallowick_qqbot_validate",
       "qqbot-validate",
       {kVenv, option("appId", "--app-id"), option("appSecret", "--app-secret")}},
      {"tallowick_qqbot_onboard_start", "qqbot-onboard-start", {kVenv}},
      {"tallowick_qqbot_onboard_poll", "qqbot-onboard-poll", {kVenv, option("sessionId", "--session-id")}},
      {"tallowick_qqbot_onboard_create", "qqbot-onboard-create", {kVenv}},
      {"tallowick_qqbot_onboard_poll_and_create",
       "qqbot-onboard-poll-and-create",
       {kVenv, option("sessionId", "--session-id")}},
      {"tallowick_wechat_onboard_start", "wechat-onboard-start", {kVenv}},
      {"tallowick_wechat_onboard_poll", "wechat-onboard-poll", {kVenv, option("qrcode", "--qrcode")}},
  };
  // A reference to a static that is built once, on the first call.
  return rows;
}

// Each row becomes one spec that runs as blocking work and can fail. The spec's argument kinds
// mirror the row, so the table knows each key and whether it is required.
void register_bridge_commands(CommandTable& table, BundledServer server) {
  for (const BridgeCommand& command : bridge_commands()) {
    CommandSpec spec;
    spec.name = command.name;
    spec.run = RunKind::AsyncBlocking;
    spec.result = "string";  // the bridge's output, or its error text
    spec.fails = true;
    for (const BridgeArg& arg : command.args) {
      // Optional arguments use OptionalText, so an absent key and a JSON null both decode to none.
      // Any other non-string type is refused.
      spec.args.push_back({std::string(arg.key), arg.optional ? ArgKind::OptionalText : ArgKind::Text});
    }
    // The row is captured by reference, which is valid only because it lives in the static vector.
    // The server is captured by copy.
    spec.bind = [&command, server](const Invocation& inv) -> Result<BoundCommand> {
      std::vector<std::optional<std::string>> values;
      for (const BridgeArg& arg : command.args) {
        // Arguments decode in the row's order and the first failure is returned. No child is
        // started for a refused call, and the error names the first failing key in table order.
        if (arg.optional) {
          auto value = decode_arg<std::optional<std::string>>(inv, arg.key);
          if (!value) return fail(std::move(value).error());
          values.push_back(std::move(*value));
        } else {
          // A required value is always present, so it is wrapped as an engaged optional to keep
          // one value per argument.
          auto value = decode_arg<std::string>(inv, arg.key);
          if (!value) return fail(std::move(value).error());
          values.emplace_back(std::move(*value));
        }
      }
      // The job takes the decoded values by move, so it keeps no reference to the invocation after
      // binding.
      return BoundCommand([&command, server, values = std::move(values)] {
        auto answer = run_bridge_job(server, command, values);
        // A successful output is wrapped as a JSON string without being parsed. A failure carries
        // run_bridge_job's error text.
        return answer ? Answer::success(Json(std::move(*answer))) : Answer::failure(std::move(answer).error());
      });
    };
    table.add(std::move(spec));
  }
}

}  // namespace tallowick
