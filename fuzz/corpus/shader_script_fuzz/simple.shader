textures/x
{
 { map $lightmap
 blendfunc filter
 tcMod scroll 1 2
 rgbGen wave sin 0 1 0 1
 }
 skyparms env/x 128 -
 surfaceparm nonsolid
}
