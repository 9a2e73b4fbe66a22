#!/usr/bin/env bash
# Makes the locales whose code pages the Windows name cases run under, in DIR
# (for LOCPATH), so that nothing on the machine changes: Russian, whose ANSI
# code page is 1251, and Japanese, 932.
# usage: locales.sh DIR
set -u
dir=$1
command -v localedef >/dev/null || { echo "localedef is not installed"; exit 77; }
[ -e /usr/share/i18n/locales/ja_JP ] || { echo "no locale sources: the locales package is not installed"; exit 77; }
mkdir -p "$dir"
for locale in ru_RU ja_JP; do
	localedef -i "$locale" -f UTF-8 "$dir/$locale.UTF-8" || exit 1
done
