dset ^run1_s.dat
xdef      3 linear      0.500000      1.000000
ydef      4 linear      0.000000      2.000000
zdef      3 levels
       0.100000
       0.350000
             25
tdef 3 linear 00:00Z01jan2000 1mn
vars 4
a 0 99 two d
'b' 0 99 two d
th,3 99 pot temp
qv
 3 99 vapour
endvars
