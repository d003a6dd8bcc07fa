{
{
map textures/a
surfaceSprites vertical 16 32 64 100
ssFademax 200
ssSpurt 1 2
}
deformVertexes wave 10 sin 0 1 0 1
cull none
sort additive
}
