#!/usr/bin/env bash
# Builds a small disc image of one release for the unpacker's tests, with real tools only:
# the game executable is a MIPS ELF from the cross toolchain, the image is authored by xorriso,
# and the level table inside the executable is filled in afterwards with the sectors the level
# files were laid at, patched into the executable's extent in the image.
#
#   make_test_disc.sh <europe|japan|korea|usa> <image> [--omit-version] [--also NAME]...
#                     [--scale N] [--large-level MIB] [--unconvertible-level INDEX]
#                     [--stream-sector SECTOR]
#
#   --omit-version  store identifiers without the ";1" version suffix
#   --also NAME     put another copy of the executable into the root under NAME
#   --scale N       realistic sizes, for benchmarks: every level N MiB larger, 100 x N dialogue
#                   streams of a few seconds, every movie's video at least 10 x N MiB; a
#                   European disc of scale 16 is a full-size one (about 4.6 GB, content past
#                   4 GiB)
#   --large-level MIB  level 0 of slot 0 that many MiB larger
#   --unconvertible-level INDEX  that level of slot 0 carries a texture whose pixels index past
#                   its palette: it extracts, but the converter refuses it
#   --stream-sector SECTOR  where the run of dialogue, commentary and music streams starts
#                   (default 16384, or 870000 on a scaled disc)
#
# Like a mastered disc, the image is one volume from its first sector to its last: the sound
# banks at their fixed sectors, the run of streams where the levels say, and the files of the
# file system laid around both (each file in the first free room that holds it, and its
# directory record says so). The volume descriptor declares the whole image. A layout that
# cannot be built (a fixed run inside the file system's own directories, two fixed runs that
# overlap, a level larger than its descriptor can say) ends the build with a message and exit
# status 1, and no image is left behind.
#
#   make_test_disc.sh --cached <region> [options...]
#
# prints the path of an image built once into the cache folder $LUMO_TEST_DISC_CACHE (default
# build/test-discs of the source tree) and builds it there first when it is missing. An image
# depends only on the builders and the arguments, so the key of a cached image is a digest of
# this script, of every source the two helper programs are compiled from and of the arguments;
# every test of every build flavour shares it. With $LUMO_TEST_DISC_CACHE set, the first form
# copies the cached image (sparse), its manifest and its media folder to <image>, so a test may
# damage its copy. The cached files themselves are never written once built.
#
# The helper programs (make_release_levels, make_test_movies) are taken from the folder
# $LUMO_TEST_DISC_TOOLS when it names one (the native builds compile them as targets); without
# it they are compiled with the host compiler, once per cache key into the cache, or into the
# scratch folder of the run when there is no cache.
#
# Beside the image it writes <image>.manifest, one fact per line:
#   file <path> <sector> <size>                 every file of the image (xorriso's report)
#   exe <name> <sector> <size>                  the game executable
#   table <kind> <address> <image offset> <bytes>   where a table of the executable lies
#   level <index> <slot> <sector> <size> <identity> every slot record of the level table
#   expect <size> <hash> <path>                 every file the unpacker writes for the levels
#   bank ..., banktable ...                        the sound banks (see their section below)
#   streams <first sector> <sectors>            the run of streams, when the levels refer to any
#   cutscene <index> <sector> <size> <identity> <video source>   every cutscene of the table
#   track <index> <sub-stream> <folder or -> <channels> <rate> <samples> <sound file or ->
#                                               every sound track of a cutscene movie
# and the folder <image>.media with the cutscenes' video sources and expected samples.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

# ---- The cache -----------------------------------------------------------------------------
# The sources the helper programs are compiled from: their own files and every project header
# they include, followed through quoted includes (which name paths from the source root).
helper_sources() {
  perl -e '
    my ($top, @todo) = @ARGV;
    my %seen;
    while (defined(my $file = shift @todo)) {
      next if $seen{$file}++;
      open(my $f, "<", "$top/$file") or die "cannot read $top/$file\n";
      while (<$f>) { push @todo, $1 if /^\s*#\s*include\s+"([^"]+)"/ && -f "$top/$1"; }
    }
    print "$_\n" for sort keys %seen;' "$top" builders/make_release_levels.cpp \
    builders/make_test_movies.cpp common/names.cpp
}

# compile_helpers <folder>: the two helper programs, with the host compiler.
compile_helpers() {
  c++ -std=c++20 -O1 -I "$top" "$top/builders/make_release_levels.cpp" "$top/common/names.cpp" \
    -o "$1/make_release_levels"
  c++ -std=c++20 -O1 -I "$top" "$top/builders/make_test_movies.cpp" -o "$1/make_test_movies"
}

# cached_image <region> [options...]: builds the image into the cache unless it is there, and
# prints its path. A lock per image lets tests ask for the same image at the same time: one
# builds, the others wait for it.
cached_image() {
  local cache=${LUMO_TEST_DISC_CACHE:-$top/build/test-discs} builders key entry
  builders=$( (cd "$top" && { helper_sources; echo builders/make_test_disc.sh; } | xargs sha256sum) |
    sha256sum | cut -c1-16)
  key=$(printf '%s\n' "$@" | sha256sum | cut -c1-16)
  entry=$cache/$builders/$1-$key
  mkdir -p "$entry"
  (
    flock 9
    [ -f "$entry/done" ] && exit 0
    local tools=${LUMO_TEST_DISC_TOOLS:-}
    if [ -z "$tools" ] || [ ! -x "$tools/make_release_levels" ]; then
      tools=$cache/$builders/tools
      mkdir -p "$tools"
      (
        flock 8
        [ -f "$tools/done" ] || { compile_helpers "$tools" && touch "$tools/done"; }
      ) 8>"$tools.lock"
    fi
    rm -rf "$entry/disc.iso" "$entry/disc.iso.manifest" "$entry/disc.iso.media"
    printf '%s\n' "$@" >"$entry/arguments"
    local region=$1
    shift
    # Checked explicitly: inside a command substitution bash does not stop at a failure, and a
    # failed build must never be marked done.
    env -u LUMO_TEST_DISC_CACHE LUMO_TEST_DISC_TOOLS="$tools" bash "$here/make_test_disc.sh" \
      "$region" "$entry/disc.iso" "$@" </dev/null >&2 || exit 1
    touch "$entry/done"
  ) 9>"$entry.lock" || return 1
  echo "$entry/disc.iso"
}

if [ "${1:-}" = --cached ]; then
  shift
  cached_image "$@" || exit 1
  exit 0
fi
if [ -n "${LUMO_TEST_DISC_CACHE:-}" ]; then
  region=${1:?region}
  image=${2:?image}
  shift 2
  cached=$(cached_image "$region" "$@") || exit 1
  rm -rf "$image" "$image.manifest" "$image.media"
  cp --sparse=always "$cached" "$image"
  # The manifest names the media files by the image's path, as a build in place would.
  sed "s|$cached.media/|$image.media/|" "$cached.manifest" >"$image.manifest"
  [ -d "$cached.media" ] && cp -r "$cached.media" "$image.media"
  exit 0
fi
# ---- end of the cache ----------------------------------------------------------------------

region=${1:?region}
image=${2:?image}
shift 2
omit_version=0
also=()
scale=0
large_level=0
unconvertible_level=-1
stream_sector=""
while [ $# -gt 0 ]; do
  case $1 in
    --omit-version) omit_version=1 ;;
    --also) also+=("$2"); shift ;;
    --scale) scale=$2; shift ;;
    --large-level) large_level=$2; shift ;;
    --unconvertible-level) unconvertible_level=$2; shift ;;
    --stream-sector) stream_sector=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# Executable name, table addresses, level table entry size and slot count of each release.
# The USA executable only has to be recognised, so it reuses the European layout.
bank_table=0
case $region in
  europe) exe=SCES_527.03; level_table=0x2490F0; cutscene_table=0x24B0F0; entry=172; slots=5 ;;
  usa)    exe=SCUS_914.62; level_table=0x2490F0; cutscene_table=0x24B0F0; entry=172; slots=5 ;;
  japan)  exe=SCPS_163.81; level_table=0x249330; cutscene_table=0x24A210; entry=76; slots=2 ;;
  korea)  exe=SCKA_208.57; level_table=0x249C70; cutscene_table=0x24A570; entry=44; slots=1
          bank_table=0x2470C0 ;;
  *) echo "unknown region $region" >&2; exit 2 ;;
esac
levels=46

# --- Sound banks ---------------------------------------------------------------------------
# Seven banks outside the file system, at the European and Japanese releases' fixed sectors;
# the Korean sectors are our own choice and go into the executable's bank table as masked
# records (sector = w0 ^ w5). The image grows sparsely to about 1.7 GB. A bank is a header
# (its size split over the words at 16 and 20, "SBlk" at 24) and varied bytes, padded with
# zeros to whole sectors; the first bank is larger than the reader's 1 MiB transfer chunk.
# Manifest lines:
#   bank <name> <sector> <size>
#   banktable <address> <image offset>     (Korean only)
bank_names=(Common.bnk Intro.bnk Underwater.bnk Brindle.bnk Voodoo.bnk Snow.bnk Ferrule.bnk)
case $region in
  europe) bank_sectors=(436530 846450 451929 465346 526807 546447 417181) ;;
  japan)  bank_sectors=(668402 840090 673845 677665 705147 715481 658067) ;;
  korea)  bank_sectors=(402117 412090 422063 432036 442009 451982 461955) ;;
  *)      bank_sectors=() ;;
esac
bank_sizes=()
for ((k = 0; k < ${#bank_sectors[@]}; k++)); do
  bank_sizes+=($((k == 0 ? 1500000 + ${#region} : 3000 + k * 7919 + ${#region} * 3)))
done
# ---- end of sound banks' facts ------------------------------------------------------------

table_bytes=$((levels * entry))

work=$(mktemp -d)
# A build that fails leaves no image: a half-built one would only fail later, less clearly.
finish() {
  local status=$?
  rm -rf "$work"
  [ "$status" = 0 ] || rm -rf "$image" "$image.manifest" "$image.media"
}
trap finish EXIT
fail() {
  echo "make_test_disc.sh: $*" >&2
  exit 1
}
tools=${LUMO_TEST_DISC_TOOLS:-}
if [ -z "$tools" ] && [ "$region" != usa ]; then
  tools=$work
  compile_helpers "$tools"
fi
tree=$work/tree
mkdir -p "$tree/LEVELS"

# ---- Cutscenes --------------------------------------------------------------------------
# Movies muxed by our own muxer (compiled here on the host) from videos that ffmpeg makes,
# stored as files in MOVIES; the executable's cutscene table points at them: cutscenes 0 to 15
# from the table on, the release's further ones before it, going backwards. Identities are
# the release's cutscene identities in table order, as the level builder lists them (the USA
# image has no cutscenes).
cutscene_identities=()
cutscenes=0
media=$image.media

cutscene_movies() {
  [ "$cutscenes" -gt 0 ] || return 0
  rm -rf "$media"
  mkdir -p "$media" "$tree/MOVIES"
  local outputs=() i
  for ((i = 0; i < cutscenes; i++)); do
    outputs+=(-map 0:v -frames:v $((2 + i % 7)) -vf hue=h=$((i * 19)) -c:v mpeg2video -g 12 -bf 2 -f mpeg2video
              "$media/src_$(printf %02d $i).m2v")
  done
  ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 "${outputs[@]}"
  "$tools/make_test_movies" $region $cutscenes "$media" "$tree/MOVIES" $((scale * 10 * 1048576)) >"$work/movies.list"
}

# Writes the cutscene table into the executable's extent and lists the cutscenes.
cutscene_table() {
  [ "$cutscenes" -gt 0 ] || return 0
  local at
  at=$(mipsel-linux-gnu-readelf -SW "$tree/$exe" |
    sed -n 's/.* \.cutscenetable  *PROGBITS  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p')
  [ -n "$at" ] || { echo "no cutscene table section in $exe" >&2; exit 1; }
  at=$((exe_sector * 2048 + 16#$at))
  perl -e '
    my ($manifest, $list, $image, $at, $media, @identities) = @ARGV;
    my %files;
    open(my $m, "<", $manifest) or die;
    while (<$m>) { my @f = split; $files{$f[1]} = [$f[2], $f[3]] if $f[0] eq "file"; }
    close $m;
    open(my $l, "<", $list) or die;
    open(my $o, ">>", $manifest) or die;
    open(my $img, "+<", $image) or die;
    binmode $img;
    my $seed = 0x1F2E3D4C;
    sub mask { $seed = ($seed * 1103515245 + 12345) & 0xFFFFFFFF; return $seed ^ ($seed >> 11); }
    while (<$l>) {
      my @f = split;
      if ($f[0] eq "track") { print $o $_; next; }
      my ($i, $movie) = ($f[1], $f[2]);
      $movie =~ s{.*/MOVIES/}{/MOVIES/};
      my ($sector, $size) = @{$files{$movie}};
      my ($a, $b, $c) = (mask(), mask(), mask());
      seek($img, $i < 16 ? $at + 32 * $i : $at - 32 * ($i - 15), 0) or die;
      print $img pack("V8", $sector ^ $a, $size ^ $b, $identities[$i] ^ $c, mask(), mask(), $a, $c, $b);
      printf $o "cutscene %d %d %d %d %s/src_%02d.m2v\n", $i, $sector, $size, $identities[$i], $media, $i;
    }
    close $img or die;' "$manifest" "$work/movies.list" "$image" $at "$media" "${cutscene_identities[@]}"
}
# ---- end of cutscenes -------------------------------------------------------------------

# ---- Whole levels and their streams ----------------------------------------------------------
# Our level builder writes every level of every slot (compressed) and the dialogue, commentary
# and music they name; the streams lie outside the file system from sector $stream_sector on, where
# the levels say. The manifest gets one line per file the unpacker is expected to write for them:
#   expect <size> <hash> <path relative to the output folder>
# The streams start at 32 MiB, beyond the file system of a small disc; on a scaled disc after the
# last sound bank; the files of the file system are laid around them.
if [ -z "$stream_sector" ]; then
  stream_sector=16384
  [ "$scale" = 0 ] && [ "$large_level" = 0 ] || stream_sector=870000
fi
release_levels() {
  "$tools/make_release_levels" "$region" "$tree/LEVELS" $stream_sector "$work/streams.bin" $scale $large_level \
    $unconvertible_level \
    >"$work/levels.list"
  grep '^expect ' "$work/levels.list" >"$work/expected.list" || true
  grep '^identity ' "$work/levels.list" >"$work/identities.list" || true
  read -r -a cutscene_identities < <(sed -n 's/^cutscenes //p' "$work/levels.list")
  cutscenes=${#cutscene_identities[@]}
}
place_release_streams() {
  [ -f "$work/streams.bin" ] || return 0
  dd if="$work/streams.bin" of="$image" bs=64K oflag=seek_bytes seek=$((stream_sector * 2048)) conv=notrunc status=none
  echo "streams $stream_sector $(( ($(stat -c %s "$work/streams.bin") + 2047) / 2048 ))" >>"$manifest"
  cat "$work/expected.list" >>"$manifest"
}
# ---- end of whole levels -----------------------------------------------------------------------

# ---- The layout -----------------------------------------------------------------------------
# xorriso writes the file system with every file's data in one contiguous run after its
# directories. lay_out_files <image> <tree> <authored list> <fixed list> then lays that data
# around the fixed runs (lines "<name> <first sector> <sectors>"), which are written later: each
# file that would cross one is written again from the tree at its new place, its directory
# record (extent location, both byte orders) is rewritten, the sectors it left are punched out
# (holes again, as in any sparse image), and every file is printed as
# "file <path> <sector> <size>".
lay_out_files() {
  perl -e '
    use strict;
    use warnings;
    my ($image, $tree, $authored, $fixed) = @ARGV;
    sub fail { print STDERR "make_test_disc.sh: $_[0]\n"; exit 1; }
    my (@files, %seen);
    open(my $list, "<", $authored) or die;
    while (<$list>) {
      my (undef, $path, $sector, $size) = split;
      fail("$path needs more than one extent") if $seen{$path}++;
      fail("level file $path has $size bytes, more than a level descriptor allows (268435456)")
        if $path =~ m{^/LEVELS/} && $size > 268435456;
      push @files, { path => $path, old => $sector, size => $size, sectors => int(($size + 2047) / 2048) };
    }
    @files = sort { $a->{old} <=> $b->{old} } @files;
    my @runs;
    open(my $f, "<", $fixed) or die;
    while (<$f>) { my ($name, $first, $count) = split; push @runs, [$name, $first, $first + $count]; }
    for my $i (0 .. $#runs) {
      for my $j ($i + 1 .. $#runs) {
        my ($p, $q) = @runs[$i, $j];
        fail("$p->[0] (sectors $p->[1] to " . ($p->[2] - 1) . ") overlaps $q->[0] (sectors $q->[1] to " . ($q->[2] - 1) . ")")
          if $p->[1] < $q->[2] && $q->[1] < $p->[2];
      }
    }
    # The descriptors and directories lie before the first file data and stay where they are.
    my @data = grep { $_->{sectors} > 0 } @files;
    my $directories = @data ? $data[0]{old} : (-s $image) / 2048;
    for my $r (@runs) {
      fail("$r->[0] at sector $r->[1] lies inside the file system'"'"'s directories (sectors 0 to " . ($directories - 1) . ")")
        if $r->[1] < $directories;
    }
    # First fit: each file, in xorriso'"'"'s order, goes to the lowest free run of sectors that
    # holds it, so the room between the fixed runs fills up with the files that fit there.
    my @free;
    my $from = $directories;
    for my $r (sort { $a->[1] <=> $b->[1] } @runs) {
      push @free, [$from, $r->[1]] if $r->[1] > $from;
      $from = $r->[2] if $r->[2] > $from;
    }
    push @free, [$from, 1 << 40];
    for my $file (@data) {
      my ($slot) = grep { $_->[1] - $_->[0] >= $file->{sectors} } @free;
      $file->{new} = $slot->[0];
      $slot->[0] += $file->{sectors};
    }
    open(my $img, "+<", $image) or die;
    binmode $img;
    for my $file (grep { $_->{new} != $_->{old} } @data) {
      open(my $in, "<", "$tree$file->{path}") or fail("no file $tree$file->{path} to lay out");
      binmode $in;
      sysseek($img, $file->{new} * 2048, 0) or die;
      my $buffer;
      while (my $n = sysread($in, $buffer, 4 << 20)) { syswrite($img, $buffer) == $n or die "cannot write $image\n"; }
      syswrite($img, "\0" x (-$file->{size} % 2048)) // die;
    }
    # The directory records, found by walking the tree from the root record of the primary
    # volume descriptor.
    my %new = map { $_->{path} => $_->{new} } grep { exists $_->{new} && $_->{new} != $_->{old} } @data;
    my $read = sub { my ($offset, $n) = @_; my $b; sysseek($img, $offset, 0) or die; sysread($img, $b, $n) == $n or die; $b };
    my @todo = ["", unpack("V", $read->(16 * 2048 + 156 + 2, 4)), unpack("V", $read->(16 * 2048 + 156 + 10, 4))];
    while (my $dir = shift @todo) {
      my ($prefix, $extent, $length) = @$dir;
      my $bytes = $read->($extent * 2048, $length);
      for (my $pos = 0; $pos < $length;) {
        my $len = ord(substr($bytes, $pos, 1));
        if ($len == 0) { $pos = (int($pos / 2048) + 1) * 2048; next; }
        my $name = substr($bytes, $pos + 33, ord(substr($bytes, $pos + 32, 1)));
        my ($sector, $size) = unpack("V x4 V", substr($bytes, $pos + 2, 12));
        if (ord(substr($bytes, $pos + 25, 1)) & 2) {
          push @todo, ["$prefix/$name", $sector, $size] if $name ne "\0" && $name ne "\1";
        } else {
          $name =~ s/;.*//;
          $name =~ s/\.$//;  # "README." is README with an empty extension
          if (defined(my $at = $new{"$prefix/$name"})) {
            sysseek($img, $extent * 2048 + $pos + 2, 0) or die;
            syswrite($img, pack("V N", $at, $at)) == 8 or die;
          }
        }
        $pos += $len;
      }
    }
    close $img or die;
    # The sectors that files left and no file took: holes again.
    my @taken = sort { $a->[0] <=> $b->[0] } map { [$_->{new}, $_->{new} + $_->{sectors}] } @data;
    my $t = 0;
    for my $file (grep { $_->{new} != $_->{old} } @data) {
      my ($at, $end) = ($file->{old}, $file->{old} + $file->{sectors});
      ++$t while $t < @taken && $taken[$t][1] <= $at;
      for (my $i = $t; $at < $end; ++$i) {
        my $stop = $i < @taken && $taken[$i][0] < $end ? $taken[$i][0] : $end;
        system("fallocate", "--punch-hole", "--offset", $at * 2048, "--length", ($stop - $at) * 2048, $image) == 0
          or die if $stop > $at;
        last if $stop == $end;
        $at = $taken[$i][1] if $taken[$i][1] > $at;
      }
    }
    printf "file %s %d %d\n", $_->{path}, exists $_->{new} ? $_->{new} : $_->{old}, $_->{size} for @files;
  ' "$@"
}

# set_volume_size <image>: pads the image to whole sectors and makes every primary volume
# descriptor (xorriso writes a second set after the first) declare the whole image, as a
# mastered disc's does: xorriso declares only the part it wrote itself.
set_volume_size() {
  perl -e '
    my ($image) = @ARGV;
    my $sectors = int(((-s $image) + 2047) / 2048);
    truncate($image, $sectors * 2048) or die;
    open(my $img, "+<", $image) or die;
    binmode $img;
    my ($block, $delta);
    for (my $s = 16; $s < 64 && sysseek($img, $s * 2048, 0) && sysread($img, $block, 2048) == 2048; ++$s) {
      next if substr($block, 0, 7) ne "\1CD001\1";
      my $declared = unpack("V", substr($block, 80, 4));
      $delta //= $sectors - $declared;
      sysseek($img, $s * 2048 + 80, 0) or die;
      syswrite($img, pack("V N", $declared + $delta, $declared + $delta)) == 8 or die;
    }
    defined $delta or die "no primary volume descriptor in $image\n";
    close $img or die;' "$1"
}

# The executable: the tables are initialised arrays in sections of their own, which the
# linker script puts at the release's addresses inside one loadable data segment. The
# segment starts below the first table, so an address and its segment start differ.
segment_start=$(printf '0x%X' $(( (bank_table ? bank_table : level_table) & ~0xFFF )))
cat >"$work/game.c" <<EOF
__attribute__((section(".leveltable"), used)) unsigned int level_table[$((table_bytes / 4))] = {1};
__attribute__((section(".cutscenetable"), used)) unsigned int cutscene_table[128] = {1};
__attribute__((section(".banktable"), used)) unsigned int bank_table[56] = {1};
void _start(void) { for (;;) {} }
EOF
bank_section=""
[ "$bank_table" != 0 ] && bank_section=". = $bank_table; .banktable : { KEEP(*(.banktable)) } :data"
cat >"$work/game.ld" <<EOF
ENTRY(_start)
PHDRS { text PT_LOAD; data PT_LOAD; }
SECTIONS {
  . = 0x100000;
  .text : { *(.text*) } :text
  . = $segment_start;
  .rodata : { LONG(0x600DF00D); *(.rodata*) } :data
  $bank_section
  . = $level_table;
  .leveltable : { KEEP(*(.leveltable)) } :data
  . = $cutscene_table;
  .cutscenetable : { KEEP(*(.cutscenetable)) } :data
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.note*) *(.pdr) *(.gnu.attributes)
                *(.data*) *(.sdata*) *(.bss*) *(.sbss*) *(.banktable) }
}
EOF
mipsel-linux-gnu-gcc -O1 -G0 -mno-abicalls -fno-pic -fno-asynchronous-unwind-tables -nostdlib \
  -static -T "$work/game.ld" -Wl,--build-id=none -Wl,-n -s "$work/game.c" -o "$tree/$exe"
for name in "${also[@]}"; do cp "$tree/$exe" "$tree/$name"; done

# File offset of the level table inside the executable, from its section headers.
table_in_exe=$(mipsel-linux-gnu-readelf -SW "$tree/$exe" |
  sed -n 's/.* \.leveltable  *PROGBITS  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p')
[ -n "$table_in_exe" ] || { echo "no level table section in $exe" >&2; exit 1; }
table_in_exe=$((16#$table_in_exe))

# The level files, one per slot record. Real releases get whole levels from our level builder,
# compressed with our compressor; the USA image, which no plan extracts, keeps small text files.
if [ "$region" = usa ]; then
  perl -e '
    my ($dir, $levels, $slots) = @ARGV;
    for my $i (0 .. $levels - 1) {
      for my $s (0 .. $slots - 1) {
        my $name = sprintf("%s/L%02dS%d.LVL", $dir, $i, $s);
        open(my $f, ">", $name) or die;
        print $f sprintf("level %02d slot %d ", $i, $s) x (3 + ($i * 7 + $s * 5) % 40);
      }
    }' "$tree/LEVELS" $levels $slots
else
  release_levels
fi
printf 'Test disc.\n' >"$tree/README"
cutscene_movies
printf 'BOOT2 = cdrom0:\\%s;1\r\nVER = 1.00\r\n' "$exe" >"$tree/SYSTEM.CNF"

rm -f "$image"
compliance=()
[ $omit_version = 1 ] && compliance=(-compliance omit_version)
xorriso -outdev "$image" -blank as_needed -rockridge off -joliet off "${compliance[@]}" \
  -volid WEXLEY_TEST -map "$tree" / -commit >/dev/null 2>&1

manifest=$image.manifest
# file_extents <image>: every file of the image as xorriso reads it: "file <path> <sector> <size>".
file_extents() {
  xorriso -indev "$1" -find / -type f -exec report_lba -- 2>/dev/null |
    awk -F' *, *' '/^File data lba:/ { gsub("\x27", "", $5); print "file", $5, $2, $4 }'
}
file_extents "$image" >"$work/authored.list"
# The runs outside the file system that keep their sectors: the banks and the streams.
: >"$work/fixed.list"
for ((k = 0; k < ${#bank_sectors[@]}; k++)); do
  echo "${bank_names[$k]} ${bank_sectors[$k]} $(( (bank_sizes[k] + 2047) / 2048 ))" >>"$work/fixed.list"
done
[ -f "$work/streams.bin" ] &&
  echo "streams $stream_sector $(( ($(stat -c %s "$work/streams.bin") + 2047) / 2048 ))" >>"$work/fixed.list"
lay_out_files "$image" "$tree" "$work/authored.list" "$work/fixed.list" >"$work/laid.list"
file_extents "$image" >"$manifest"
# xorriso must read the directory records as they were rewritten.
cmp -s <(sort "$work/laid.list") <(sort "$manifest") || fail "the directory records do not say where the files were laid"
exe_sector=$(awk -v p="/$exe" '$1 == "file" && $2 == p { print $3 }' "$manifest")
exe_size=$(stat -c %s "$tree/$exe")
echo "exe $exe $exe_sector $exe_size" >>"$manifest"
table_offset=$((exe_sector * 2048 + table_in_exe))
echo "table level $((level_table)) $table_offset $table_bytes" >>"$manifest"

# The level table: each slot record is a level descriptor whose three values are stored
# masked (sector = w0 ^ w5, size = w1 ^ w7, identity = w2 ^ w6) with a different mask per
# record; the words after the slot records are small numbers. Identities are the level
# builder's (distinct, the first 0 and the last 4294967295), so the levels' references to each
# other resolve; the USA image, which has no built levels, numbers its records from 1.
touch "$work/identities.list"
perl -e '
  my ($manifest, $region, $levels, $slots, $entry, $out, $identities) = @ARGV;
  my %files;
  open(my $m, "<", $manifest) or die;
  while (<$m>) { my @f = split; $files{$f[1]} = [$f[2], $f[3]] if $f[0] eq "file"; }
  close $m;
  my %identity;
  open(my $ids, "<", $identities) or die;
  while (<$ids>) { my @f = split; $identity{"$f[1] $f[2]"} = $f[3]; }
  close $ids;
  my $seed = 0x2545F491 + length($region);
  sub next_mask { $seed = ($seed * 1103515245 + 12345) & 0xFFFFFFFF; return $seed ^ ($seed >> 13); }
  my $table = "";
  open(my $list, ">>", $manifest) or die;
  for my $i (0 .. $levels - 1) {
    my $record = "";
    for my $s (0 .. $slots - 1) {
      my ($sector, $size) = @{$files{sprintf("/LEVELS/L%02dS%d.LVL", $i, $s)}};
      my $identity = $identity{"$i $s"} // ($i * $slots + $s + 1);
      my ($a, $b, $c) = (next_mask(), next_mask(), next_mask());
      $record .= pack("V8", $sector ^ $a, $size ^ $b, $identity ^ $c, next_mask(), next_mask(), $a, $c, $b);
      print $list "level $i $s $sector $size $identity\n";
    }
    $record .= pack("V", 1000 + $i) x (($entry - length($record)) / 4);
    $table .= $record;
  }
  open(my $o, ">", $out) or die;
  binmode $o;
  print $o $table;' "$manifest" "$region" $levels $slots $entry "$work/table.bin" "$work/identities.list"
dd if="$work/table.bin" of="$image" bs=64K oflag=seek_bytes seek=$table_offset conv=notrunc status=none
cutscene_table

place_release_streams

# The banks, into the sectors the layout kept free for them.
if [ ${#bank_sectors[@]} -gt 0 ]; then
  perl -e '
    my ($image, $manifest, @banks) = @ARGV;
    open(my $img, "+<", $image) or die;
    binmode $img;
    open(my $list, ">>", $manifest) or die;
    for my $k (0 .. $#banks) {
      my ($name, $sector, $size) = split /:/, $banks[$k];
      my $first = int($size / 3) + $k;
      my $bank = pack("a16 V V a4", "bank $k $name", $first, $size - $first, "SBlk");
      $bank .= pack("C*", map { ($_ * 131 + $k * 17 + ($_ >> 9)) & 0xFF } 28 .. $size - 1);
      $bank .= "\0" x (-$size % 2048);
      sysseek($img, $sector * 2048, 0) or die;
      syswrite($img, $bank) == length($bank) or die;
      print $list "bank $name $sector $size\n";
    }' "$image" "$manifest" $(for ((k = 0; k < ${#bank_sectors[@]}; k++)); do echo "${bank_names[$k]}:${bank_sectors[$k]}:${bank_sizes[$k]}"; done)
fi
if [ "$region" = korea ]; then
  bank_in_exe=$(mipsel-linux-gnu-readelf -SW "$tree/$exe" |
    sed -n 's/.* \.banktable  *PROGBITS  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p')
  [ -n "$bank_in_exe" ] || { echo "no bank table section in $exe" >&2; exit 1; }
  bank_table_offset=$((exe_sector * 2048 + 16#$bank_in_exe))
  echo "banktable $((bank_table)) $bank_table_offset" >>"$manifest"
  perl -e '
    my ($out, @sectors) = @ARGV;
    my $seed = 0x1F2E3D4C;
    sub next_mask { $seed = ($seed * 1103515245 + 12345) & 0xFFFFFFFF; return $seed ^ ($seed >> 11); }
    my $table = "";
    for my $sector (@sectors) {
      my $mask = next_mask();
      $table .= pack("V8", $sector ^ $mask, next_mask(), next_mask(), next_mask(), next_mask(), $mask, next_mask(), next_mask());
    }
    open(my $o, ">", $out) or die;
    binmode $o;
    print $o $table;' "$work/banks.bin" "${bank_sectors[@]}"
  dd if="$work/banks.bin" of="$image" bs=64K oflag=seek_bytes seek=$bank_table_offset conv=notrunc status=none
fi

set_volume_size "$image"
