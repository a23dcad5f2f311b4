// A package's tables and summary information read into plain data, and the
// cabinets that hold its files.  Only package.cpp sees libmsi and libgcab.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace machine::msi {

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // an empty field is ""
  int Column(const std::string& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return static_cast<int>(i);
    return -1;
  }
};

struct PackageData {
  std::string path;           // host path of the .msi
  std::string sourcePath;     // the package it was made from, when `path` is a transformed copy
  std::string packageCode;    // summary property 9
  std::string platform;       // from the template: "Intel", "x64", ...
  int wordCount = 0;          // summary property 15
  std::map<std::string, Table> tables;
  const Table* Find(const std::string& name) const {
    auto it = tables.find(name);
    return it == tables.end() ? nullptr : &it->second;
  }
};

// kSuccess, kInstallPackageOpenFailed (cannot be read as a database) or
// kInstallPackageInvalid (no summary information / required tables).
unsigned LoadPackage(const std::string& hostPath, PackageData& out, std::string& error);

// Gives an open file that is a host program (a script with "#!" or an ELF
// image) the execute bits its read bits allow, so that an installed
// shortcut can start it.  Reads from the file's start.
void MarkHostProgram(int fd);

// Extracts the files of a cabinet, either the stream `streamName` of the
// package (embedded, "#name" in the Media table) or the cabinet file
// `cabHostPath`, straight to their places.  `destFor` gets each file's name
// in the cabinet (the File key) before it is written and returns its host
// path (absolute), or "" to skip it; it may prepare the place (journal,
// folders) first.  `written` gets the key after the file is complete (with
// its time and, for a host program, its execute bits set).
bool ExtractCabinet(const std::string& packagePath, const std::string& streamName, const std::string& cabHostPath,
                    const std::function<std::string(const std::string&)>& destFor,
                    const std::function<void(const std::string&)>& written, std::string& error);

// The 128-bit hash of a file as the MsiFileHash table's four parts.
bool FileHashParts(const std::string& hostPath, std::int32_t parts[4]);

// Writes the package at `packagePath` (the installed product's cached
// package) with the transforms of the patch at `patchPath` applied to
// `outHostPath`, with the patch's cabinets as streams of it.  kSuccess;
// kPatchPackageOpenFailed when the patch cannot be read or applied;
// kPatchTargetNotFound when its transforms are for another product or
// another version than `productCode` / `productVersion`.
unsigned ApplyPatchToPackage(const std::string& packagePath, const std::string& patchPath,
                             const std::string& productCode, const std::string& productVersion,
                             const std::string& outHostPath, std::string& error);

}  // namespace machine::msi
