# Helpers of the platform jobs (sourced).
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
jobs=${JOBS:-2}

skip() { echo "SKIP: $*"; exit 0; }
fail() { echo "FAIL: $*"; exit 1; }

# The packages of one list in packaging/platforms/*.packages, installed
# when missing (foreign ones, NAME:ARCH, after adding the architecture); 1 when
# they cannot be.
ensure_list() {
  list=$(grep -v '^#' "$here/$1.packages" | tr '\n' ' ')
  for arch in $(printf '%s\n' $list | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$arch"; then
      [ "$(id -u)" = 0 ] || return 1
      dpkg --add-architecture "$arch" && apt-get -o DPkg::Lock::Timeout=900 update -qq || return 1
    fi
  done
  # shellcheck disable=SC2086
  "$source_dir/scripts/ensure-packages" $list
}

# Generated test images (PGM) from the 64-bit tool: three impressions of
# each of two fingers.
make_images() {
  tool=$1 out=$2
  mkdir -p "$out"
  for finger in 1 4; do
    for impression in 1 2 3; do
      "$tool" -q synth --finger $finger --impression $impression -o "$out/f${finger}_${impression}.pgm"
    done
  done
}

# The consumer's output for every enrolment in a folder of images:
# program enrols each image and probes all of them.  $1: runner prefix.
run_consumer() {
  runner=$1 folder=$2
  for enrolled in "$folder"/*.pgm; do
    # shellcheck disable=SC2086
    $runner "$enrolled" "$folder"/*.pgm | tr -d '\r'
  done
}
