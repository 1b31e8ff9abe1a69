dset ^run1_s.dat
xdef      3 linear      0.500000      1.000000
ydef      4 linear      0.000000      2.000000
zdef      3 levels
       0.100000
       0.350000
