"""The flight report's page: its HTML around the verdict and the plots, and the script that
draws them.

The page keeps the logs' columns (every row, or for long runs the least and greatest value of
each stated interval) and draws each plot from them for the time window in view: one point a
pixel column, carrying the least and greatest value within it as a band, so an hour's flight
draws as fast as half a minute's and a zoom refines from the data kept. Every plot shares one
time window and one plot area; hovering shows every series of every plot at the time under the
mouse, interpolated between the rows around it."""

import html
import json

PAGE_SCRIPT = r"""
var graphs = [], drawn = 0, syncing = false, errors = 0, refineTimer = null;
window.addEventListener('error', function () {
  errors++;
  document.body.dataset.errors = errors;
});
var FULL = [RANGE[0], RANGE[1] > RANGE[0] ? RANGE[1] : RANGE[0] + 1], VIEW = FULL.slice();

// A series' kept samples: times, and the least, middle and greatest value of each.
function samples(s) {
  var src = SRC[s[0]], col = COL[s[0] + '.' + s[1]];
  if (src.dt) {
    return {n: src.n, gap: src.gap, t: function (i) { return src.t0 + (i + 0.5) * src.dt; },
            lo: function (i) { return col.lo[i]; }, hi: function (i) { return col.hi[i]; },
            first: function (x) {
              return Math.max(0, Math.min(src.n, Math.ceil((x - src.t0) / src.dt - 0.5)));
            }};
  }
  var t = src.t;
  return {n: t.length, gap: src.gap, t: function (i) { return t[i]; },
          lo: function (i) { return col[i]; }, hi: function (i) { return col[i]; },
          first: function (x) {
            var lo = 0, hi = t.length;
            while (lo < hi) { var m = (lo + hi) >> 1; if (t[m] < x) lo = m + 1; else hi = m; }
            return lo;
          }};
}
function mid(k, i) {
  var a = k.lo(i), b = k.hi(i);
  return a === null || b === null ? null : (a + b) / 2;
}
// The value at time x: the sample there, or the line between the two around it when they
// are no further apart than the series' gap; null in a gap or outside the samples.
function valueAt(k, x) {
  var i = k.first(x);
  if (i < k.n && Math.abs(k.t(i) - x) < 1e-9) return mid(k, i);
  if (i === 0 || i >= k.n) return null;
  var t0 = k.t(i - 1), t1 = k.t(i), v0 = mid(k, i - 1), v1 = mid(k, i);
  if (v0 === null || v1 === null || t1 - t0 > k.gap) return null;
  return v0 + (v1 - v0) * (x - t0) / (t1 - t0);
}
// One point a pixel column over [a, b]: [low, middle, high] of the samples within the
// column, or where it holds none the value between its neighbours (points: none).
function columns(k, a, b, width, pointsOnly) {
  var out = [], dx = (b - a) / width, i = k.first(a);
  for (var c = 0; c < width; c++) {
    var xa = a + c * dx, xb = xa + dx, lo = Infinity, hi = -Infinity, j = i;
    while (j < k.n && k.t(j) < xb) {
      var l = k.lo(j), h = k.hi(j);
      if (l !== null && l < lo) lo = l;
      if (h !== null && h > hi) hi = h;
      j++;
    }
    var x = xa + dx / 2, v = valueAt(k, x);
    if (lo <= hi) out.push([lo, v === null ? (lo + hi) / 2 : Math.min(hi, Math.max(lo, v)), hi]);
    else if (!pointsOnly && v !== null) out.push([v, v, v]);
    else out.push(null);
    i = j;
  }
  return out;
}
// The rows of a plot over the window and a window's width on each side (panning shows data
// at once; a refinement follows when the pan ends).
function rowsFor(plot, range, width) {
  var w = range[1] - range[0], a = Math.max(FULL[0], range[0] - w), b = Math.min(FULL[1], range[1] + w);
  var n = Math.max(2, Math.round(width * (b - a) / w)), dx = (b - a) / n;
  var cols = plot.series.map(function (s) {
    return columns(samples(s), a, b, n, s.indexOf('points') > 2);
  });
  var rows = [];
  for (var c = 0; c < n; c++) {
    var row = [a + (c + 0.5) * dx];
    cols.forEach(function (col) { row.push(col[c]); });
    rows.push(row);
  }
  return rows;
}
function widthOf(g, box) {
  var area = g ? g.getArea() : null;
  return Math.max(100, Math.round(area ? area.w : box.clientWidth - 90));
}
function setRange(range) {
  VIEW = [Math.max(FULL[0], range[0]), Math.min(FULL[1], range[1])];
  if (!(VIEW[1] > VIEW[0])) VIEW = FULL.slice();
  syncing = true;
  graphs.forEach(function (g) {
    g.updateOptions({file: rowsFor(g.plot, VIEW, widthOf(g)), dateWindow: VIEW});
  });
  syncing = false;
  document.body.dataset.view = VIEW[0].toFixed(4) + ',' + VIEW[1].toFixed(4);
}
function marks(ctx, area, g) {
  var top = area.y, h = area.h;
  MARKS.phases.forEach(function (p, i) {
    var a = g.toDomXCoord(p[0]), b = g.toDomXCoord(p[1]);
    ctx.fillStyle = i % 2 ? 'rgba(120,120,160,0.07)' : 'rgba(120,120,160,0.0)';
    ctx.fillRect(a, top, b - a, h);
    ctx.strokeStyle = 'rgba(90,90,120,0.5)';
    ctx.setLineDash([2, 3]);
    ctx.beginPath(); ctx.moveTo(a, top); ctx.lineTo(a, top + h); ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = '#557';
    ctx.font = '11px sans-serif';
    ctx.fillText(p[2], a + 3, top + 11);
  });
  MARKS.stabilised.forEach(function (s) {
    var a = g.toDomXCoord(s[0]), b = g.toDomXCoord(s[1]);
    ctx.fillStyle = 'rgba(40,160,60,0.35)';
    ctx.fillRect(a, top + h - 5, b - a, 5);
  });
  [[MARKS.faults, '#d62728', 9], [MARKS.disturbances, '#b5179e', 21]].forEach(function (kind) {
    kind[0].forEach(function (f) {
      var x = g.toDomXCoord(f[0]);
      ctx.strokeStyle = kind[1];
      ctx.setLineDash([5, 3]);
      ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + h); ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = kind[1];
      ctx.font = '11px sans-serif';
      ctx.fillText(f[1], x + 3, top + h - kind[2]);
    });
  });
}
function shown(v, digits) {
  if (v === null) return '–';
  return Math.abs(v) >= 1000 ? v.toFixed(0) : v.toPrecision(digits || 4);
}
// Every series of every plot at time x, in each plot's legend.
function showValues(x) {
  document.body.dataset.hoverTime = x.toFixed(4);
  graphs.forEach(function (g) {
    var legend = g.legendBox, parts = ['<span class="t">t = ' + x.toFixed(3) + ' s</span>'];
    g.plot.series.forEach(function (s, n) {
      if (!g.visibility()[n]) return;
      var k = samples(s), v = valueAt(k, x), range = '';
      if (SRC[s[0]].dt && v !== null) {
        var i = Math.min(k.n - 1, Math.max(0, Math.floor((x - SRC[s[0]].t0) / SRC[s[0]].dt)));
        range = ' (' + shown(k.lo(i)) + ' to ' + shown(k.hi(i)) + ')';
      }
      parts.push('<span class="v" data-label="' + s[2] + '" data-value="' +
                 (v === null ? '' : v) + '"><i style="background:' + g.getPropertiesForSeries(s[2]).color +
                 '"></i>' + s[2] + ' <b>' + shown(v) + '</b>' + range + '</span>');
    });
    legend.innerHTML = parts.join(' ');
    var row = Math.round((x - g.getValue(0, 0)) / (g.getValue(1, 0) - g.getValue(0, 0)));
    if (row >= 0 && row < g.numRows()) g.setSelection(row);
  });
}
function idleLegends() {
  graphs.forEach(function (g) {
    g.clearSelection();
    g.legendBox.innerHTML = g.plot.series.filter(function (s, n) { return g.visibility()[n]; })
      .map(function (s) {
        return '<span class="v"><i style="background:' + g.getPropertiesForSeries(s[2]).color + '"></i>' + s[2] +
               '</span>';
      }).join(' ');
  });
}
var interaction = {};
for (var key in Dygraph.defaultInteractionModel) interaction[key] = Dygraph.defaultInteractionModel[key];
interaction.dblclick = function () { setRange(FULL); };
PLOTS.forEach(function (plot) {
  var box = document.createElement('section');
  box.className = 'plot';
  box.innerHTML = '<h3></h3><div class="legend"></div><div class="chart"></div>';
  box.querySelector('h3').textContent = plot.title + ' (' + plot.unit + ')';
  if (plot.note) {
    var note = document.createElement('div');
    note.className = 'note';
    note.textContent = plot.note;
    box.insertBefore(note, box.querySelector('.legend'));
  }
  document.getElementById('plots').appendChild(box);
  var labels = ['time (s)'], series = {}, visibility = [];
  plot.series.forEach(function (s) {
    labels.push(s[2]);
    var o = {};
    if (s.indexOf('dash') > 2) o.strokePattern = [6, 3];
    if (s.indexOf('dot') > 2) o.strokePattern = [2, 2];
    if (s.indexOf('points') > 2) { o.drawPoints = true; o.strokeWidth = 0; o.pointSize = 2; }
    s.slice(3).forEach(function (st) { if (st.charAt(0) === '#') o.color = st; });
    series[s[2]] = o;
    visibility.push(s.indexOf('shadow') < 3 || SHADOW_SHOWN);
  });
  var chart = box.querySelector('.chart');
  var options = {
    labels: labels, series: series, ylabel: plot.unit, xlabel: 'time (s, the logs\' clock)',
    legend: 'never', customBars: true, fillAlpha: 0.25, visibility: visibility,
    connectSeparatedPoints: false, strokeWidth: 1.2, animatedZooms: false,
    // One plot area for every plot, so that a time stands at one x on all of them.
    axes: {y: {axisLabelWidth: 64}}, yLabelWidth: 18, rightGap: 12,
    underlayCallback: marks, height: 230, dateWindow: VIEW, interactionModel: interaction,
    zoomCallback: function (a, b) { if (!syncing) setRange([a, b]); },
    drawCallback: function (g, initial) {
      if (initial) { drawn++; document.body.dataset.drawn = drawn; return; }
      if (syncing) return;
      var range = g.xAxisRange();
      if (Math.abs(range[0] - VIEW[0]) < 1e-9 && Math.abs(range[1] - VIEW[1]) < 1e-9) return;
      // A pan: the others follow at once, the data is refined when it stops.
      syncing = true;
      graphs.forEach(function (o) { if (o !== g) o.updateOptions({dateWindow: range}); });
      syncing = false;
      clearTimeout(refineTimer);
      refineTimer = setTimeout(function () { setRange(range); }, 120);
    },
    highlightCallback: function (e, x, points, row, name) {
      var g = this, dom = g.eventToDomCoords(e);
      showValues(g.toDataXCoord(dom[0]));
    },
    unhighlightCallback: idleLegends
  };
  var g = new Dygraph(chart, rowsFor(plot, VIEW, chart.clientWidth - 90), options);
  g.plot = plot;
  g.legendBox = box.querySelector('.legend');
  graphs.push(g);
});
// Drawn once, each plot at its own width: the first zoom refines to the plot area's.
document.body.dataset.view = VIEW[0].toFixed(4) + ',' + VIEW[1].toFixed(4);
idleLegends();
var toggle = document.getElementById('shadow');
if (toggle) toggle.addEventListener('change', function () {
  graphs.forEach(function (g) {
    g.plot.series.forEach(function (s, n) { if (s.indexOf('shadow') > 2) g.setVisibility(n, toggle.checked); });
  });
  idleLegends();
});
document.body.dataset.plots = PLOTS.length;
"""

STYLE = """
body{font-family:sans-serif;margin:1.2em 2em;color:#222}
h1{font-size:1.4em;margin:0 0 .4em}
.warnings{background:#fff4d6;border:1px solid #e0b84a;padding:.5em 1em;margin:.6em 0}
.verdict{border-collapse:collapse;margin:.4em 0 1em}
.verdict td{padding:.15em .7em;border-bottom:1px solid #eee;font-size:.92em}
.grade{font-weight:bold;text-transform:uppercase;width:3em;text-align:center}
.pass .grade{background:#d8f0d8;color:#1b6b1b}.warn .grade{background:#fff0c0;color:#8a6200}
.fail .grade{background:#f8d0d0;color:#a01010}
.headline{font-size:1.15em;font-weight:bold;margin:.5em 0 .2em}
.plot{margin:0 0 1.2em}.plot h3{margin:.2em 0;font-size:1em}
.note{font-size:.8em;color:#555;margin:0 0 .2em}
.legend{font-size:.8em;min-height:1.3em;color:#333}
.legend .v{margin-right:.9em;white-space:nowrap}.legend .t{margin-right:1.2em;color:#555}
.legend i{display:inline-block;width:.8em;height:.8em;margin-right:.3em;vertical-align:middle}
.chart{width:100%;max-width:1400px}
.help,.resolution{color:#555;font-size:.85em}
pre{background:#f4f4f4;padding:1em;font-size:.8em;overflow-x:auto}
"""


def script_json(value):
    """value as JavaScript inside a script element: nothing in it may end the element."""
    return json.dumps(value, separators=(",", ":")).replace("</", "<\\/")


def verdict_html(headline, checks, source):
    if headline:
        out = [f'<div class="headline" id="verdict">{html.escape(source)}: '
               f'{html.escape(headline)}</div>']
        out.append('<table class="verdict">' + "".join(
            f'<tr class="{g}"><td class="grade">{g}</td><td>{html.escape(text)}</td></tr>'
            for g, text in checks) + "</table>")
        return "".join(out)
    return f'<div class="headline" id="verdict">{html.escape(source)}</div>'


def render(report, library, css):
    """The whole page of a report (halvane-report's Report)."""
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             f"<title>{html.escape(report.title)}</title>", f"<style>{css}{STYLE}</style>",
             "</head><body>", f"<h1>{html.escape(report.title)}</h1>"]
    if report.warnings:
        parts.append('<div class="warnings"><b>Warnings</b><ul>' +
                     "".join(f"<li>{html.escape(w)}</li>" for w in report.warnings) +
                     "</ul></div>")
    parts.append(verdict_html(*report.verdict))
    parts.append('<p class="help">Drag across a plot to zoom in time, shift-drag to pan, '
                 "double-click to see the whole run; every plot follows. Hover for the value of "
                 "every series at that time. Shaded and labelled: the scenario's phases; red "
                 "dashed: faults; purple dashed: disturbances; green strip: stabilised mode; "
                 "a band: the least and greatest value within a pixel's time.</p>")
    parts.append(f'<p class="resolution" id="resolution">{html.escape(report.resolution)}</p>')
    if report.shadow:
        parts.append('<p><label><input type="checkbox" id="shadow"> show the '
                     f"{html.escape(report.shadow)}</label></p>")
    parts.append('<div id="plots"></div>')
    parts.append(f"<h3>Satellite track</h3>{report.track}")
    if report.summary:
        parts.append(f"<h3>Summary</h3><pre>{html.escape(report.summary)}</pre>")
    parts.append("<script>" + library.replace("</script", "<\\/script") + "</script>")
    parts.append("<script>var SRC={},COL={};" + report.columns_js.replace("</", "<\\/") +
                 "\nvar PLOTS=" + script_json(report.plots) + ";\nvar MARKS=" +
                 script_json(report.marks) + ";\nvar RANGE=" + script_json(report.range) +
                 ";\nvar SHADOW_SHOWN=false;\n" + PAGE_SCRIPT + "</script>")
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"
