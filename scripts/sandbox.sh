#!/usr/bin/env bash
# Prepares a platform root for bvcld: the stand-ins of the macOS tools, the folders a Mac
# always has, the machine's firmware tables (model and maker), and the two provisioned key
# files, made here with openssl (mode 0600, in a 0700 folder). Existing key files are kept.
# Usage: scripts/sandbox.sh <platform root>
set -euo pipefail

root=${1:?usage: sandbox.sh <platform root>}
source_dir="$(cd "$(dirname "$0")/.." && pwd)"

mkdir -p "$root/usr/local/libexec/bvcld-stand-ins" "$root/private/var/run" "$root/private/var/log"
cp "$source_dir"/platform/stand-ins/* "$root/usr/local/libexec/bvcld-stand-ins/"

# The machine's model, maker and firmware, as every Mac has them (the host may have none).
dmi="$root/sys/class/dmi/id"
mkdir -p "$dmi"
[ -s "$dmi/product_name" ] || echo "Demonstration Machine 1,1" >"$dmi/product_name"
[ -s "$dmi/sys_vendor" ] || echo "Demonstration Ltd" >"$dmi/sys_vendor"
[ -s "$dmi/bios_version" ] || echo "1.0" >"$dmi/bios_version"
[ -s "$dmi/bios_vendor" ] || echo "Demonstration Ltd" >"$dmi/bios_vendor"
[ -s "$dmi/bios_date" ] || echo "01/01/2026" >"$dmi/bios_date"

certs="$root/usr/local/brevane/certs"
mkdir -p "$certs"
chmod 0700 "$certs"
(
    umask 077
    private_key="$certs/bvcld_privatekey.der"
    if [ ! -s "$private_key" ]; then
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -outform DER -out "$private_key.tmp" 2>/dev/null
        mv "$private_key.tmp" "$private_key"
    fi
    # 32 key bytes, the separator line, 16 bytes of initialisation vector.
    symmetric_key="$certs/bvcld_symmetrickey.aes"
    if [ ! -s "$symmetric_key" ]; then
        { openssl rand 32; printf '\n__sep__\n'; openssl rand 16; } > "$symmetric_key.tmp"
        mv "$symmetric_key.tmp" "$symmetric_key"
    fi
)
echo "Platform root: $root"
