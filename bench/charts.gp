# One bar chart of a comparison, drawn by bench/charts.sh.
# Variables (gnuplot -e): data (whitespace-separated table: a header row,
# "group" and the series' names, then one row per group: its label, quoted,
# and one value per series, "-" where a value is missing), out (the SVG), ttl (title), ylab (axis
# label), logy (1: logarithmic axis, for spreads of more than ten times).
set terminal svg size 900,420 dynamic font "sans,11" background rgb "white"
set output out
set title ttl noenhanced
set ylabel ylab noenhanced
set datafile missing "-"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside right top vertical Left reverse noenhanced
set xtics nomirror rotate by -20 noenhanced
set ytics nomirror
set grid ytics lc rgb "#dddddd"
set border 3
set format y "%.0s%c"
if (logy) set logscale y 10
if (!logy) set yrange [0:*]
ncols = int(system("awk 'NR == 1 { print NF; exit }' " . data))
plot for [i = 2:ncols] data using i:xtic(1) title columnheader(i)
