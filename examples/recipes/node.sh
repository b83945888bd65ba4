#!/bin/sh
# The door on node 1, whose folder the BBS writes dorinfo1.def into.
node=/bbs/node1
cd "$node" || exit 1
rm -f dorinfo2.def
if RATEHI; then
  /bbs/doors/game/door "$node/dorinfo2.def"
else
  echo "$node: dorinfo2.def not written, door not started" >&2
fi
rm -f dorinfo1.def DORINFO1.DEF
