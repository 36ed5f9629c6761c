#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The configuration keys the runtime knows: one table for the checks made when the
// configuration is loaded (a value of the wrong type, a key that is misspelt or in the wrong
// place), and for the reference of the keys, which tools/config-reference generates from it.
namespace configkeys {

enum class Lookup {
    topLevel, // read only at the top level of the configuration
    perMode,  // may also be given in a mode's object under `modes`
};

// The doc members are Markdown for the reference page (docs/reference/configuration.md), whose
// links they are written relative to.
struct Key {
    const char* name;
    Lookup lookup;
    // The JSON type a value must have; a value of another type reads as absent. `discarded`
    // for keys whose module checks the value itself (the permission lists, `version`).
    nlohmann::json::value_t type;
    // What a value looks like where the type alone does not say ("array of strings"), else "".
    const char* form;
    // The value in effect without the key: JSON text, a few words, or "" for none.
    const char* byDefault;
    const char* doc;
};

// A member of an object whose members are a fixed list (a mode's options, `logging`, `cli`, an
// entry of `extensions`). The module that reads it checks its value.
struct Member {
    const char* name;
    const char* form;
    const char* byDefault;
    const char* doc;
};

const std::vector<Key>& keys();
// The members of the nested objects, by where they stand.
const std::vector<Member>& windowOptions(); // modes.window
const std::vector<Member>& chromeOptions(); // modes.chrome
const std::vector<Member>& loggingKeys();   // logging
const std::vector<Member>& cliKeys();       // cli
const std::vector<Member>& updaterKeys();   // updater
const std::vector<Member>& extensionKeys(); // each entry of extensions

// What is wrong in `config` that the runtime can live with, one sentence each: a known key of
// the wrong type, a key the runtime does not know (with the nearest known one), a top-level key
// inside a mode's object. Objects whose members the application names (globalVariables,
// systemEnvs, serverHeaders, filesystemScopes) are not looked into.
std::vector<std::string> check(const nlohmann::json& config);

// The name of `known` nearest to `name` (letter case aside), or "" when none is near enough to
// be a slip of the keyboard.
std::string nearest(const std::string& name, const std::vector<std::string>& known);

} // namespace configkeys
