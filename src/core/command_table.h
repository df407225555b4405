// The command table: one row per command with its name, run kind and
// arguments. A row is made from the body itself: the parameter types of the
// body give the argument kinds, the row gives their keys, and decoding, the
// decoding error texts and the answer forms all come from here.
//
//   table.add("tallowick_service_log", RunKind::Sync, tallowick_service_log,
//             {"workspaceId", "tailBytes"});
//
// Parameter type          argument kind
//   std::string             text
//   std::optional<string>   optional text
//   bool                    boolean
//   std::uint16_t           port
//   std::optional<uint64>   optional count
//   vector<string>          list of texts
//   vector<EnvEntry>        list of EnvEntry
//   optional<HeaderMap>     optional header map
//   Channel                 event channel ("__CHANNEL__:<n>")
//   AppHandle&              the application handle (not from the payload)
//   CallingWindow&          the calling window (not from the payload)
//
// A body returns nothing, a value, Result<void> or Result<T>; values become
// JSON through to_json_value, and the row describes the result's type and the
// records it holds (core/json_record.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/invoke.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"

namespace tallowick {

enum class RunKind { Sync, Async, AsyncBlocking };

enum class ArgKind {
  Text,
  OptionalText,
  Boolean,
  Port,
  OptionalCount,
  TextList,
  EnvEntryList,
  OptionalHeaderMap,
  EventChannel,
  ApplicationHandle,
  CallingWindow,
};

struct ArgSpec {
  std::string key;  // empty for the application handle and the calling window
  ArgKind kind;
};

// Run kinds and argument kinds as the protocol listing names them: "sync",
// "async_blocking", "optional_text", ...
std::string_view run_kind_name(RunKind run);
std::string_view arg_kind_name(ArgKind kind);

// What a row's binder sees of a request.
struct Invocation {
  const std::string& command;
  const Payload& payload;
  const std::shared_ptr<AppHandle>& app;
  const std::shared_ptr<CallingWindow>& window;
  const ChannelSender& channel_sender;
};

// The body with its decoded arguments bound, ready to run.
using BoundCommand = std::function<Answer()>;

struct CommandSpec {
  std::string name;
  RunKind run = RunKind::Sync;
  std::vector<ArgSpec> args;
  std::string result;             // the success value's type: "null", "string", "ServiceStatus[]", ...
  bool fails = false;             // whether the body can answer an error text
  Json records = Json::object();  // the shapes of the records the result holds
  // Decodes the arguments in table order; the error is the decoding error
  // text of the first argument that fails.
  std::function<Result<BoundCommand>(const Invocation&)> bind;
};

// ---- argument decoding --------------------------------------------------------

namespace command_detail {

std::string decoding_error(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key_cause(std::string_view command, std::string_view key);
std::string bytes_payload_cause(std::string_view command, std::string_view key);
// The refusal of a path argument that holds a NUL: the system would read the
// path only up to it.
std::string path_holds_nul_error(std::string_view key, std::string_view command);

// The payload member for `key`: the value, or nullptr when it is absent or the
// payload is no object. Fails for a raw payload.
Result<const Json*> lookup(const Invocation& inv, std::string_view key);

Result<Channel> decode_channel(const Json& value, const ChannelSender& sender);

template <class T>
struct Arg;  // kind, how it is stored while decoding, how it is decoded

template <class T, ArgKind K>
struct RequiredPayloadArg {
  static constexpr ArgKind kind = K;
  static constexpr bool from_payload = true;
  using Stored = T;
  static Result<T> decode(const Invocation& inv, std::string_view key) {
    auto found = lookup(inv, key);
    if (!found) return fail(decoding_error(key, inv.command, found.error()));
    if (*found == nullptr) return fail(decoding_error(key, inv.command, missing_key_cause(inv.command, key)));
    T value{};
    auto r = from_json_value(**found, value);
    if (!r) return fail(decoding_error(key, inv.command, r.error()));
    return value;
  }
};

template <class T, ArgKind K>
struct OptionalPayloadArg {
  static constexpr ArgKind kind = K;
  static constexpr bool from_payload = true;
  using Stored = std::optional<T>;
  static Result<Stored> decode(const Invocation& inv, std::string_view key) {
    auto found = lookup(inv, key);
    if (!found) return fail(decoding_error(key, inv.command, found.error()));
    if (*found == nullptr || (*found)->is_null()) return Stored();
    T value{};
    auto r = from_json_value(**found, value);
    if (!r) return fail(decoding_error(key, inv.command, r.error()));
    return Stored(std::move(value));
  }
};

template <>
struct Arg<std::string> : RequiredPayloadArg<std::string, ArgKind::Text> {};
template <>
struct Arg<std::optional<std::string>> : OptionalPayloadArg<std::string, ArgKind::OptionalText> {};
template <>
struct Arg<bool> : RequiredPayloadArg<bool, ArgKind::Boolean> {};
template <>
struct Arg<std::uint16_t> : RequiredPayloadArg<std::uint16_t, ArgKind::Port> {};
template <>
struct Arg<std::optional<std::uint64_t>> : OptionalPayloadArg<std::uint64_t, ArgKind::OptionalCount> {};
template <>
struct Arg<std::vector<std::string>> : RequiredPayloadArg<std::vector<std::string>, ArgKind::TextList> {};
template <>
struct Arg<std::vector<EnvEntry>> : RequiredPayloadArg<std::vector<EnvEntry>, ArgKind::EnvEntryList> {};

template <>
struct Arg<std::optional<HeaderMap>> : OptionalPayloadArg<HeaderMap, ArgKind::OptionalHeaderMap> {};

template <>
struct Arg<Channel> {
  static constexpr ArgKind kind = ArgKind::EventChannel;
  static constexpr bool from_payload = true;
  using Stored = Channel;
  static Result<Channel> decode(const Invocation& inv, std::string_view key) {
    auto found = lookup(inv, key);
    if (!found) return fail(decoding_error(key, inv.command, found.error()));
    if (*found == nullptr) return fail(decoding_error(key, inv.command, missing_key_cause(inv.command, key)));
    auto channel = decode_channel(**found, inv.channel_sender);
    if (!channel) return fail(decoding_error(key, inv.command, channel.error()));
    return channel;
  }
};

template <>
struct Arg<AppHandle> {
  static constexpr ArgKind kind = ArgKind::ApplicationHandle;
  static constexpr bool from_payload = false;
  using Stored = std::shared_ptr<AppHandle>;
  static Result<Stored> decode(const Invocation& inv, std::string_view) { return inv.app; }
};

template <>
struct Arg<CallingWindow> {
  static constexpr ArgKind kind = ArgKind::CallingWindow;
  static constexpr bool from_payload = false;
  using Stored = std::shared_ptr<CallingWindow>;
  static Result<Stored> decode(const Invocation& inv, std::string_view) { return inv.window; }
};

template <class P>
using ArgOf = Arg<std::remove_cvref_t<P>>;

// Hands a stored value to the body's parameter.
template <class P, class S>
decltype(auto) pass(S& stored) {
  if constexpr (std::is_same_v<std::remove_cvref_t<P>, AppHandle> ||
                std::is_same_v<std::remove_cvref_t<P>, CallingWindow>) {
    return static_cast<P>(*stored);
  } else if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>) {
    return static_cast<P>(stored);
  } else {
    return std::move(stored);
  }
}

template <class R>
Answer answer_from(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Result<void>>) {
    return result ? Answer::success(nullptr) : Answer::failure(std::forward<R>(result).error());
  } else if constexpr (is_result_v<T>) {
    return result ? Answer::success(to_json_value(*result)) : Answer::failure(std::forward<R>(result).error());
  } else {
    return Answer::success(to_json_value(result));
  }
}

// The success type of a body's return type, and whether it can fail.
template <class R>
struct Outcome {
  using Value = R;
  static constexpr bool fails = false;
};
template <class T>
struct Outcome<Result<T>> {
  using Value = T;
  static constexpr bool fails = true;
};

template <class T>
std::string result_type_name() {
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else {
    return json_type_name<T>();
  }
}

template <class F>
struct Signature : Signature<decltype(std::function{std::declval<F>()})> {};
template <class R, class... P>
struct Signature<std::function<R(P...)>> {
  using Return = R;
  using Params = std::tuple<P...>;
};

}  // namespace command_detail

// Decodes one argument as the command table decodes a body's parameter of
// type T, for rows made by hand.
template <class T>
auto decode_arg(const Invocation& inv, std::string_view key) {
  return command_detail::ArgOf<T>::decode(inv, key);
}

class CommandTable {
 public:
  // Adds a row. `keys` names the payload arguments in order; the application
  // handle and the calling window take no key.
  template <class F>
  void add(std::string name, RunKind run, F body, std::vector<std::string> keys);
  // Adds a row made by hand, for commands whose arguments are data rather
  // than a body's parameters.
  void add(CommandSpec spec);

  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return rows_.size(); }

  // The table as the protocol listing writes it: {"commands": one object per
  // row in name order, {"name","run","args":[{"key","kind"}…],"result",
  // "fails"}, where the application handle and the calling window have no
  // "key"; "records": the shapes of the records the results hold}.
  Json describe() const;

 private:
  std::map<std::string, CommandSpec, std::less<>> rows_;
};

template <class F>
void CommandTable::add(std::string name, RunKind run, F body, std::vector<std::string> keys) {
  using Sig = command_detail::Signature<F>;
  using Params = typename Sig::Params;
  constexpr std::size_t arity = std::tuple_size_v<Params>;

  CommandSpec spec;
  spec.name = name;
  spec.run = run;
  using Outcome = command_detail::Outcome<typename Sig::Return>;
  spec.result = command_detail::result_type_name<typename Outcome::Value>();
  spec.fails = Outcome::fails;
  if constexpr (!std::is_void_v<typename Outcome::Value>) add_record_shapes<typename Outcome::Value>(spec.records);
  std::size_t next_key = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&]<class P>(std::type_identity<P>) {
      using A = command_detail::ArgOf<P>;
      std::string key;
      if (A::from_payload) {
        if (next_key >= keys.size()) throw std::logic_error("command " + name + ": too few argument keys");
        key = keys[next_key++];
      }
      spec.args.push_back({key, A::kind});
    };
    (one(std::type_identity<std::tuple_element_t<I, Params>>{}), ...);
  }(std::make_index_sequence<arity>{});
  if (next_key != keys.size()) throw std::logic_error("command " + name + ": too many argument keys");

  std::vector<ArgSpec> args = spec.args;
  spec.bind = [body = std::move(body), args = std::move(args)](const Invocation& inv) -> Result<BoundCommand> {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> Result<BoundCommand> {
      std::tuple<typename command_detail::ArgOf<std::tuple_element_t<I, Params>>::Stored...> values;
      std::optional<std::string> error;
      [[maybe_unused]] auto decode_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        using A = command_detail::ArgOf<std::tuple_element_t<N, Params>>;
        auto r = A::decode(inv, args[N].key);
        if (!r) {
          error = std::move(r).error();
          return false;
        }
        std::get<N>(values) = std::move(*r);
        return true;
      };
      [[maybe_unused]] const bool all = (decode_one(std::integral_constant<std::size_t, I>{}) && ...);
      if (error) return fail(std::move(*error));
      return BoundCommand([body, values = std::move(values)]() mutable {
        using R = typename Sig::Return;
        if constexpr (std::is_void_v<R>) {
          body(command_detail::pass<std::tuple_element_t<I, Params>>(std::get<I>(values))...);
          return Answer::success(nullptr);
        } else {
          return command_detail::answer_from(
              body(command_detail::pass<std::tuple_element_t<I, Params>>(std::get<I>(values))...));
        }
      });
    }(std::make_index_sequence<arity>{});
  };
  add(std::move(spec));
}

}  // namespace tallowick
