#!/bin/sh
# Lists or extracts the files of an ISO 9660 image with isoinfo, reading the
# Rock Ridge names when the image has them, else the Joliet names, else the
# plain ISO 9660 ones.
#   isoinfo.sh -i IMAGE -l                 the listing, folder by folder
#   isoinfo.sh -i IMAGE -x PATH BASENAME   PATH of the image into ./BASENAME
set -eu

usage () {
	echo "usage: isoinfo.sh -i IMAGE -l | -i IMAGE -x PATH BASENAME" >&2
	exit 2
}

[ "$#" -ge 3 ] && [ "$1" = "-i" ] || usage
image=$2
shift 2

# The listing and the extraction must read the same names.
info=$(isoinfo -d -i "$image" 2>&1) || info=
case $info in
*"in ISO 9660 format"*) ;;
*) echo "isoinfo.sh: $image: not an ISO 9660 image" >&2; exit 1 ;;
esac
names=
case $info in
*"Rock Ridge signatures"*) names=-R ;;
*"Joliet with UCS level"*) names=-J ;;
esac

case $1 in
-l)
	[ "$#" -eq 1 ] || usage
	exec isoinfo -i "$image" $names -l
	;;
-x)
	[ "$#" -eq 3 ] || usage
	# Never a name that climbs out of the current folder.
	case /$3/ in
	*/../*|*/./*|//) echo "isoinfo.sh: refusing the name $3" >&2; exit 1 ;;
	esac
	case $3 in
	*/*) echo "isoinfo.sh: refusing the name $3" >&2; exit 1 ;;
	esac
	isoinfo -i "$image" $names -x "$2" > "./$3.partial"
	mv -f -- "./$3.partial" "./$3"
	;;
*)
	usage
	;;
esac
