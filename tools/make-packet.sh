#!/bin/sh
# Writes a FidoNet packet of type 2+ (the 58-byte header of FTS-0001 with
# the capability word and points of FSC-0039) holding one netmail message,
# for trying out a point's setup before its uplink sends real mail. Plain
# POSIX sh, printf, iconv and date: what every Debian has.
set -u

me=make-packet
usage() {
  cat <<EOF
usage: $me [-f FROMNAME] [-t TONAME] [-s SUBJECT] [-p PASSWORD] FROM TO TEXT FILE
  FROM, TO   Fido addresses zone:net/node or zone:net/node.point, each part 0-65535
  TEXT       the message's text, UTF-8 (written in code page 437); - reads it from stdin
  FILE       the packet to write; an existing file is not replaced
  -f, -t     the sender's and the addressee's names (default Sysop, at most 35 characters)
  -s         the subject (default Test, at most 71 characters)
  -p         the packet password (default none, at most 8 characters)
EOF
}
fail() {  # message: a bad argument
  echo "$me: $1" >&2
  echo "usage: $me [-f FROMNAME] [-t TONAME] [-s SUBJECT] [-p PASSWORD] FROM TO TEXT FILE ($me -h for more)" >&2
  exit 2
}

from_name=Sysop to_name=Sysop subject=Test password=
while getopts :f:t:s:p:h opt; do
  case $opt in
    f) from_name=$OPTARG ;;
    t) to_name=$OPTARG ;;
    s) subject=$OPTARG ;;
    p) password=$OPTARG ;;
    h) usage; exit 0 ;;
    :) fail "-$OPTARG wants a value" ;;
    *) fail "-$OPTARG: no such option" ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 4 ] || fail "four arguments wanted, $# given"
from=$1 to=$2 text=$3 file=$4

number() {  # text, what it is: a decimal number of 0 to 65535
  case $1 in
    '' | *[!0-9]*) fail "$2: \"$1\" is not a number of 0 to 65535" ;;
  esac
  # Leading zeros would read as octal.
  n=$(printf '%s' "$1" | sed 's/^0*//')
  [ -n "$n" ] || n=0
  [ ${#n} -le 5 ] && [ "$n" -le 65535 ] || fail "$2: \"$1\" is not a number of 0 to 65535"
  echo "$n"
}
address() {  # text, prefix of the variables to set
  a=$1
  case $a in
    *:*/*) ;;
    *) fail "\"$a\" is not a Fido address zone:net/node[.point]" ;;
  esac
  z=${a%%:*} rest=${a#*:}
  n=${rest%%/*} rest=${rest#*/}
  case $rest in
    *.*) d=${rest%%.*} p=${rest#*.} ;;
    *) d=$rest p=0 ;;
  esac
  z=$(number "$z" "$a") || exit 2
  n=$(number "$n" "$a") || exit 2
  d=$(number "$d" "$a") || exit 2
  p=$(number "$p" "$a") || exit 2
  eval "${2}_zone=$z ${2}_net=$n ${2}_node=$d ${2}_point=$p"
}
address "$from" orig
address "$to" dest

# Code page 437, as CrossPoint reads its mail; a character it lacks fails.
cp437() {  # text, what it is
  out=$(printf '%s' "$1" | iconv -f UTF-8 -t CP437 2>/dev/null) ||
    fail "$2: not UTF-8, or a character that code page 437 lacks"
  printf '%s' "$out"
}
length() { printf '%s' "$1" | wc -c | tr -d ' '; }
if [ "$text" = - ]; then
  text=$(cat) || fail "the text cannot be read from standard input"
fi
[ -n "$text" ] || fail "the text is empty"
for what in from_name to_name subject password text; do
  eval "v=\$$what"
  case $v in *"$(printf '\r')"*) fail "$what: holds a carriage return" ;; esac
  eval "$what=\$(cp437 \"\$v\" $what)" || exit 2
done
[ "$(length "$from_name")" -le 35 ] || fail "FROMNAME: more than 35 characters"
[ "$(length "$to_name")" -le 35 ] || fail "TONAME: more than 35 characters"
[ "$(length "$subject")" -le 71 ] || fail "SUBJECT: more than 71 characters"
[ "$(length "$password")" -le 8 ] || fail "PASSWORD: more than 8 characters"
[ -n "$from_name" ] && [ -n "$to_name" ] || fail "a name is empty"
[ -e "$file" ] && fail "$file exists already; not replaced"
dir=$(dirname -- "$file")
[ -d "$dir" ] || fail "$dir: no such directory"

# One moment for the header and the message's date.
set -- $(LC_ALL=C date '+%Y %m %d %H %M %S %b %y %s')
year=$1 month=${2#0} day=${3#0} hour=${4#0} minute=${5#0} second=${6#0}
stamp="$3 $7 $8  $4:$5:$6"
msgid=$(printf '%08x' $(($9 % 4294967296)))

byte() { printf "\\$(printf '%03o' $(($1 & 255)))"; }
word() { byte "$1"; byte $(($1 >> 8)); }
zeros() { i=0; while [ "$i" -lt "$1" ]; do printf '\000'; i=$((i + 1)); done; }
header() {
  word "$orig_node"; word "$dest_node"
  word "$year"; word $((month - 1)); word "$day"
  word "$hour"; word "$minute"; word "$second"
  word 0                        # baud
  word 2                        # packet type
  word "$orig_net"; word "$dest_net"
  byte 254; byte 0              # product code (none registered), its major revision
  printf '%s' "$password"; zeros $((8 - $(length "$password")))
  word "$orig_zone"; word "$dest_zone"
  word 0                        # aux net
  word 256                      # the capability word, byte-swapped
  byte 0; byte 1                # product code's high byte, minor revision
  word 1                        # capability word: type 2+
  word "$orig_zone"; word "$dest_zone"
  word "$orig_point"; word "$dest_point"
  zeros 4                       # product data
}
message() {
  word 2
  word "$orig_node"; word "$dest_node"; word "$orig_net"; word "$dest_net"
  word 1                        # attribute: private
  word 0                        # cost
  printf '%s\000%s\000%s\000%s\000' "$stamp" "$to_name" "$from_name" "$subject"
  printf '\001INTL %s:%s/%s %s:%s/%s\r' "$dest_zone" "$dest_net" "$dest_node" \
    "$orig_zone" "$orig_net" "$orig_node"
  [ "$dest_point" -eq 0 ] || printf '\001TOPT %s\r' "$dest_point"
  [ "$orig_point" -eq 0 ] || printf '\001FMPT %s\r' "$orig_point"
  origin=$orig_zone:$orig_net/$orig_node
  [ "$orig_point" -eq 0 ] || origin=$origin.$orig_point
  printf '\001MSGID: %s %s\r' "$origin" "$msgid"
  printf '\001CHRS: CP437 2\r'
  printf '%s\r' "$text" | tr '\n' '\r'
  printf '\000'
}
{ header; message; word 0; } >"$file" || { echo "$me: $file cannot be written" >&2; exit 1; }
