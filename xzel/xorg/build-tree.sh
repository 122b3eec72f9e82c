#!/usr/bin/env bash
# build-tree.sh TARBALL PATCHDIR OUTDIR: unpacks the X.Org server tree into
# OUTDIR/src, applies our patches, configures it with meson into OUTDIR/build
# and builds it (with its Xvfb). The tree is built without our sanitizers.
# A stamp holds the tarball's and patches' digests and the options: while it
# matches, nothing is unpacked or configured again.
set -euo pipefail
tarball=$1 patchdir=$2 out=$3

options=(
  -Dxorg=false -Dxnest=false -Dxephyr=false -Dxvfb=true -Dxwin=false -Dxquartz=false
  -Dglamor=false -Dudev=false -Dudev_kms=false -Dsystemd_logind=false -Dhal=false
  -Ddri1=false -Ddri2=false -Ddri3=false -Ddrm=false -Dpciaccess=false -Dint10=false
  -Dvgahw=false -Dglx=true -Ddocs=false -Ddevel-docs=false -Ddocs-pdf=false
  -Dxselinux=false -Dlibunwind=false
)

if [[ ! -r $tarball ]]; then
  echo "build-tree: $tarball is missing (install xorg-server-source: scripts/install-deps.sh)" >&2
  exit 1
fi

key=$( { sha256sum "$tarball" | cut -d' ' -f1; cat "$patchdir"/*.patch; echo "${options[*]}"; } \
       | sha256sum | cut -d' ' -f1)
stamp=$out/tree.stamp

if [[ ! -f $stamp || $(cat "$stamp") != "$key" ]]; then
  rm -rf "$out/src" "$out/build" "$stamp"
  mkdir -p "$out/src"
  tar -xJf "$tarball" -C "$out/src" --strip-components=1
  for p in "$patchdir"/*.patch; do
    patch -s -p1 -d "$out/src" <"$p"
  done
  # The tree builds with its own flags, not the ones of our build.
  env -u CFLAGS -u CXXFLAGS -u LDFLAGS -u CPPFLAGS \
    meson setup "$out/build" "$out/src" "${options[@]}" >"$out/meson.log" 2>&1 ||
    { cat "$out/meson.log" >&2; exit 1; }
  ninja -C "$out/build" >"$out/ninja.log" 2>&1 || { tail -50 "$out/ninja.log" >&2; exit 1; }
  echo "$key" >"$stamp"
else
  # Configured already: ninja rebuilds only what changed (nothing, normally).
  ninja -C "$out/build" >"$out/ninja.log" 2>&1 || { tail -50 "$out/ninja.log" >&2; exit 1; }
fi
