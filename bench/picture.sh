# Sourced by the benchmark scripts: picture W H out makes in "$WORK" a picture with some detail,
# three bands of Perlin noise of different cell sizes, as an 8-bit vips image at out.
picture() {
    vips perlin "$WORK/a.v" "$1" "$2" --cell-size 97
    vips perlin "$WORK/b.v" "$1" "$2" --cell-size 31
    vips perlin "$WORK/c.v" "$1" "$2" --cell-size 211
    vips bandjoin "$WORK/a.v $WORK/b.v $WORK/c.v" "$WORK/p.v"
    vips linear "$WORK/p.v" "$3" 120 128 --uchar
    rm -f "$WORK/a.v" "$WORK/b.v" "$WORK/c.v" "$WORK/p.v"
}
