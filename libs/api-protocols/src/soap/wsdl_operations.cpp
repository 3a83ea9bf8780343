// The callable SOAP operations of a model: ports joined with bindings, portTypes and messages.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api_protocols/soap/wsdl.hpp"

namespace api_protocols::soap::wsdl {
namespace {

// An absent message and one the model does not define both give an empty list; unresolved has
// already named the undefined inputs and outputs as warnings when a Loader finishes.
std::vector<MessagePart> parts_of(const Wsdl& model, const std::optional<QName>& message) {
  if (!message) return {};
  const auto it = model.messages.find(*message);
  return it == model.messages.end() ? std::vector<MessagePart>() : it->second;
}

std::string clark(const QName& name) {
  return name.namespace_.empty() ? fmt::format("{} in no namespace", name.name)
                                 : fmt::format("{} in {}", name.name, name.namespace_);
}

// "the binding X names the portType Y in N, which the description defines in M only": a name that
// dangles because its namespace is written differently from the one its definition is in (a
// doubled slash, a port) shows both spellings.
template <class Map>
std::string dangling(std::string_view who, std::string_view kind, const QName& name, const Map& defined,
                     std::string_view outcome) {
  // The caller has already failed to find the full name, so a key with the same local name must
  // differ in its namespace. Called with a name that is defined, the text would be untrue.
  std::vector<std::string> elsewhere;
  for (const auto& [key, value] : defined)
    if (key.name == name.name) elsewhere.push_back(key.namespace_.empty() ? "no namespace" : key.namespace_);
  if (elsewhere.empty())
    return fmt::format("{} names the {} {}, which the description does not define, so {}", who, kind, clark(name),
                       outcome);
  return fmt::format("{} names the {} {}, which the description defines in {} only, so {}", who, kind, clark(name),
                     fmt::join(elsewhere, " and "), outcome);
}

}  // namespace

// Follows the same joins as operations, from port to binding to portType to message, and reports
// the first link that breaks. Bindings and portTypes that no port leads to are not looked at.
std::vector<std::string> Wsdl::unresolved() const {
  std::vector<std::string> out;
  std::set<QName> named_bindings;
  std::set<QName> named_messages;
  const auto once = [](std::set<QName>& seen, const QName& name) { return seen.insert(name).second; };
  for (const auto& port : ports) {
    const auto binding = bindings.find(port.binding);
    // Reported for each port, as every such port loses its operations; what is wrong further down
    // is reported once, however many ports share the binding.
    if (binding == bindings.end()) {
      out.push_back(dangling(fmt::format("the port {}", port.name), "SOAP binding", port.binding, bindings,
                             "it gives no operations"));
      continue;
    }
    if (!once(named_bindings, port.binding)) continue;
    const auto port_type = port_types.find(binding->second.type);
    if (port_type == port_types.end()) {
      out.push_back(dangling(fmt::format("the binding {}", port.binding.name), "portType", binding->second.type,
                             port_types, "its ports give no operations"));
      continue;
    }
    for (const auto& op : port_type->second) {
      for (const auto* message : {&op.input, &op.output}) {
        // The order of the tests matters: a name enters the set only when it is given and
        // undefined. A missing message is thus reported once, under the first operation met that
        // names it.
        if (!*message || messages.contains(**message) || !once(named_messages, **message)) continue;
        out.push_back(dangling(fmt::format("the operation {}", op.name), "message", **message, messages,
                               "its envelope has no parts"));
      }
    }
  }
  return out;
}

// One entry for each pairing of a port with an operation of its binding, in port order. Two ports
// that share a binding of three operations give six entries, differing in port name and endpoint.
// Broken links are skipped silently.
std::vector<Operation> Wsdl::operations() const {
  std::vector<Operation> out;
  for (const auto& port : ports) {
    const auto binding = bindings.find(port.binding);
    if (binding == bindings.end()) continue;
    const auto port_type = port_types.find(binding->second.type);
    if (port_type == port_types.end()) continue;
    for (const auto& bop : binding->second.operations) {
      // The name alone decides the match, so with overloaded operations the first in the portType
      // is taken. A bound operation the portType lacks is left out.
      const auto abstract =
          std::find_if(port_type->second.begin(), port_type->second.end(),
                       [&](const AbstractOperation& a) { return a.name == bop.name; });
      if (abstract == port_type->second.end()) continue;
      Operation op;
      op.service = port.service;
      op.port = port.name;
      op.endpoint = port.location;
      op.name = abstract->name;
      op.documentation = abstract->documentation;
      op.action = bop.soap_action;
      // Falls back to the namespace of the first document loaded, not of the one that holds the
      // binding.
      op.namespace_ = bop.body_namespace.value_or(target_namespace);
      op.input = parts_of(*this, abstract->input);
      op.output = parts_of(*this, abstract->output);
      for (const auto& fault : abstract->faults) {
        auto parts = parts_of(*this, fault);
        // The parts of all faults go into one flat list, which no longer shows which fault a part
        // came from.
        std::move(parts.begin(), parts.end(), std::back_inserter(op.faults));
      }
      op.version = binding->second.soap12 ? SoapVersion::v1_2 : SoapVersion::v1_1;
      // The operation's own style wins, even when it is false; the binding's applies only where
      // none was stated.
      op.rpc = bop.rpc.value_or(binding->second.rpc);
      out.push_back(std::move(op));
    }
  }
  return out;
}

std::expected<Operation, std::string> Wsdl::operation(std::string_view name,
                                                      SoapVersion version) const {
  auto all = operations();
  for (auto& op : all) {
    // Moving out is fine because the vector is this call's own copy. If several ports offer the
    // operation in this version, the first port wins.
    if (op.name == name && op.version == version) return std::move(op);
  }
  std::vector<std::string> names;
  // Names of both SOAP versions are listed, so the message can show the very name asked for when
  // it exists only in the other version. Sorting first is what lets unique drop all repeats.
  for (const auto& op : all) names.push_back(op.name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return std::unexpected(fmt::format("no SOAP {} operation {}; the WSDL has {}",
                                     api_core::protocol::to_string(version), name,
                                     fmt::join(names, ", ")));
}

}  // namespace api_protocols::soap::wsdl
