// The package rows of a script's installer-backed commands.
//
// Each command that carries a header code ID gets its own rows in the
// product's package, every component of them conditioned on the command's
// change marker (A<ID>="TRUE") and in the feature "ScriptCommands", so the
// installation applies exactly what the script reached.  Run-time values
// come from the command's P properties: a folder value is a Directory row
// named P<ID>_n (the installer takes a folder whose property is set as that
// path), any other value the formatted text [P<ID>_n].
//
// Build-time meaning of the parameters (the engine reads only the values it
// hands over):
//   Install Files   1 source folder (relative to the source file's folder),
//                   2 file mask (empty: all), 3 destination folder (P_1),
//                   4 truth: subfolders too
//   Create Folder   1 folder (P_1)
//   Write Registry  1 root 0..3, 2 type (REG_SZ, REG_EXPAND_SZ, REG_DWORD;
//                   empty: REG_SZ), 3 key, 4 value name, 5 data; 3-5 are
//                   P_1..P_3 when their text holds "$", else built in as
//                   they are
//   Edit INI File   1 folder (P_1), 2 file name, 3 action (0 set, 1 only if
//                   absent, 2 remove, 3 add tag, 4 remove tag), 4 section
//                   (P_2), 5 key (P_3), 6 value (P_4)
//   Create Shortcut 1 target (P_2), 2 name, 3 shortcut folder (P_1),
//                   4 description, 5 arguments (P_3), 6 working folder
//                   (P_4), 8 show command
//   Set Environment 1 variable name, with the installer's marks in front
//                   ("*" the machine's, else the user's; "+", "-", "!",
//                   "="), 2 value (P_1)
//   Create File Type 1 file type (P_1), 2 extension, with or without its
//                   dot (P_2), 3 description (P_3), 4 program that opens
//                   the files (P_4; empty: no open verb), 5 icon, a file
//                   with an optional ",index" (P_5; empty: none); written
//                   as Registry rows under Software\Classes (root -1)
// Other installer-backed commands with a header get no rows (their marker
// still travels).
#pragma once

#include <string>

#include "tools/setupbuilder/builder.h"

namespace setupbuilder {

// Writes the rows into the package at msiPath (files of Install Files in one
// cabinet stream "#script.cab").  sourceDir resolves relative source
// folders.  Throws BuildError naming the command's source line.
void WriteCommandRows(const std::string& msiPath, const Source& source, const std::string& sourceDir);

// The installer's short-and-long form of a shortcut name.
std::string ShortcutName(const std::string& name);

// A text written into a formatted column as it is: brackets escaped.
std::string LiteralFormatted(const std::string& text);

}  // namespace setupbuilder
