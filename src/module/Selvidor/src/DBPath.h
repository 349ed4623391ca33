#pragma once
// Where the storage module keeps a database: "<Library folder>/Containers/
// <container>/Data/<db>.db", the Library folder being the user's (from the
// folder provider; the home folder's "Library" when there is none).
#include <string>

namespace kavo {

// Builds the path of database db in container, creating its Data folder (a
// failure to create is ignored: the open that follows reports it). Every
// "//" becomes "/".
std::string BuildDatabasePath(const std::string& container, const std::string& db);

// True for a database name that stays inside its Data folder: not empty, no
// "/" and no "..".
bool IsSafeDatabaseName(const std::string& db);

}  // namespace kavo
