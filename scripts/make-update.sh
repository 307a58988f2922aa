#!/bin/sh
# Packages a build of Lumaro for the updater: the archive, its Ed25519 signature and the feed.
#   scripts/make-update.sh KEY VERSION [BIN_DIR] [OUT_DIR] [BASE_URL]
# KEY is an Ed25519 private key in PEM (openssl genpkey -algorithm ed25519 -out KEY); it stays
# with whoever releases and never enters the tree. Prints the public key for
# -DLUMARO_UPDATE_PUBLIC_KEY=... .
set -eu

if [ "$#" -lt 2 ]; then
    echo "usage: $0 KEY VERSION [BIN_DIR] [OUT_DIR] [BASE_URL]" >&2
    exit 2
fi
key=$1
version=$2
bin=${3:-build/ci/bin}
out=${4:-dist}
base=${5:-https://updates.lumaro.invalid}

case $version in
    *[!0-9.]*|'') echo "version must be digits and dots: $version" >&2; exit 2 ;;
esac
[ -x "$bin/Lumaro" ] || { echo "no Lumaro in $bin" >&2; exit 1; }
[ -f "$bin/Info.plist" ] || { echo "no Info.plist in $bin" >&2; exit 1; }

mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -a "$bin" "$stage/Lumaro"
# The package states its own version: the updater refuses one that is not newer. The build's
# version keeps where the build comes from behind the new short version.
awk -v v="$version" '
    seen == 1 { sub(/<string>[^<]*<\/string>/, "<string>" v "</string>") }
    seen == 2 && match($0, /<string>[^<]*<\/string>/) {
        old = substr($0, RSTART + 8, RLENGTH - 17)
        from = index(old, "+")
        sub(/<string>[^<]*<\/string>/, "<string>" v (from ? substr(old, from) : "") "</string>")
    }
    { seen = 0 }
    /<key>CFBundleShortVersionString<\/key>/ { seen = 1 }
    /<key>CFBundleVersion<\/key>/ { seen = 2 }
    { print }' "$bin/Info.plist" > "$stage/Lumaro/Info.plist"

name="Lumaro-$version.tar.gz"
tar -c -z --owner=0 --group=0 -f "$out/$name" -C "$stage" Lumaro
openssl pkeyutl -sign -rawin -inkey "$key" -in "$out/$name" -out "$out/$name.sig"
printf '{"latest":{"version":"%s","downloadURL":"%s/%s"}}\n' "$version" "$base" "$name" > "$out/update.json"

echo "public key: $(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64)"
echo "wrote $out/$name, $out/$name.sig, $out/update.json"
