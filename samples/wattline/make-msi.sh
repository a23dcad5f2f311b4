#!/usr/bin/env bash
# Builds wattline.msi: wixl for what it can write, msibuild for the INI file
# and the install folder taken from the setup's TARGETDIR.  The setupbuilder
# (--prepare-msi) adds the engine's hand-over action, marks the files
# compressed and gives the package the setup's codes.
set -euo pipefail
SRC=$(cd "$(dirname "$0")" && pwd)
OUT=$1
cd "$SRC"
wixl -o "$OUT" wattline.wxs
q() { msibuild "$OUT" -q "$1"; }
q "CREATE TABLE \`IniFile\` (\`IniFile\` CHAR(72) NOT NULL, \`FileName\` CHAR(255) NOT NULL LOCALIZABLE, \`DirProperty\` CHAR(72), \`Section\` CHAR(96) NOT NULL LOCALIZABLE, \`Key\` CHAR(128) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) NOT NULL LOCALIZABLE, \`Action\` SHORT NOT NULL, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`IniFile\`)"
q "INSERT INTO \`IniFile\` (\`IniFile\`, \`FileName\`, \`DirProperty\`, \`Section\`, \`Key\`, \`Value\`, \`Action\`, \`Component_\`) VALUES ('Ini1', 'wattline.ini', 'INSTALLDIR', 'Settings', 'Folder', '[INSTALLDIR]', 0, 'CProgram')"
q "INSERT INTO \`IniFile\` (\`IniFile\`, \`FileName\`, \`DirProperty\`, \`Section\`, \`Key\`, \`Value\`, \`Action\`, \`Component_\`) VALUES ('Ini2', 'wattline.ini', 'INSTALLDIR', 'Settings', 'Version', '1.0.0', 0, 'CProgram')"
q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteIniValues', 5100)"
q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetInstallDir', 35, 'INSTALLDIR', '[TARGETDIR]')"
q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('SetInstallDir', 'TARGETDIR', 990)"
