// The live traffic map: the server's status document, pushed once a second over a WebSocket,
// drawn over coastlines that ship with the page (no tile server, no CDN). Station texts come
// from clients, so they only ever reach the page as text nodes, never as HTML.
(function () {
  'use strict';
  const NM = 1852;
  const PLANE = 'M12 2c.8 0 1.3.9 1.3 2v5.2l7.7 4.6v2l-7.7-2.4v4.8l2.2 1.7V21L12 20l-3.5 1v-1.1l2.2-1.7v-4.8L3 15.8v-2l7.7-4.6V4c0-1.1.5-2 1.3-2z';
  const TOWER = 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zm0 5a4 4 0 1 1 0 8 4 4 0 0 1 0-8z';

  const map = L.map('map', { worldCopyJump: true, preferCanvas: false }).setView([46, 2], 5);
  // Land goes in a pane of its own, under the range circles (and over tiles, if any).
  map.createPane('land').style.zIndex = 300;
  const stations = new Map();  // key "pilot:CALL" or "controller:CALL" -> { kind, marker, circle, data }
  let selected = null;
  let updates = 0;

  function key(kind, callsign) { return kind + ':' + callsign; }

  function icon(kind, callsign) {
    const root = document.createElement('div');
    root.dataset.callsign = callsign;
    root.dataset.kind = kind;
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    path.setAttribute('d', kind === 'pilot' ? PLANE : TOWER);
    svg.appendChild(path);
    const label = document.createElement('span');
    label.className = 'kel-label';
    label.textContent = callsign;
    root.append(svg, label);
    return L.divIcon({ html: root, className: 'kel-station kel-' + kind, iconSize: [22, 22], iconAnchor: [11, 11] });
  }

  // With a tile server the coastlines are only outlined, so the tiles show through.
  async function loadCoastlines() {
    const config = await fetch('/api/v1/map.json').then((r) => r.json());
    if (config.tiles) L.tileLayer(config.tiles, { maxZoom: 18 }).addTo(map);
    const world = await fetch('/countries-110m.json').then((r) => r.json());
    const land = topojson.feature(world, world.objects.countries);
    L.geoJSON(land, {
      pane: 'land',
      interactive: false,
      style: () => ({ className: 'kel-land', fillColor: '#f1ecdf', fillOpacity: config.tiles ? 0 : 1, color: '#9a917c', weight: 0.6 }),
    }).addTo(map);
  }

  function place(kind, data) {
    const k = key(kind, data.callsign);
    let station = stations.get(k);
    const at = [data.latitude, data.longitude];
    if (!station) {
      const marker = L.marker(at, { icon: icon(kind, data.callsign), title: data.callsign }).addTo(map);
      marker.on('click', () => show(k));
      station = { kind, marker, circle: null };
      stations.set(k, station);
    } else {
      station.marker.setLatLng(at);
    }
    station.data = data;
    if (kind === 'controller') {
      if (!station.circle) {
        station.circle = L.circle(at, {
          radius: 0, className: 'kel-range', color: '#1f6fb2', weight: 1, fillOpacity: 0.06, interactive: false,
        }).addTo(map);
      }
      station.circle.setLatLng(at);
      station.circle.setRadius(Math.max(0, data.range) * NM);
    }
    return k;
  }

  function update(status) {
    const seen = new Set();
    for (const p of status.pilots) seen.add(place('pilot', p));
    for (const c of status.controllers) seen.add(place('controller', c));
    for (const [k, station] of stations) {
      if (seen.has(k)) continue;
      station.marker.remove();
      if (station.circle) station.circle.remove();
      stations.delete(k);
    }
    const s = status.server;
    document.getElementById('title').textContent = s.title + ' ' + s.version;
    document.getElementById('summary').textContent = s.stations.pilots + ' pilots, ' + s.stations.controllers +
      ' controllers, zulu ' + (s.zulu.active ? s.zulu.time : 'stopped') + ', ' + s.now;
    const list = document.getElementById('callsigns');
    list.replaceChildren(...[...stations.values()].map((st) => new Option(st.data.callsign)));
    if (selected && stations.has(selected)) show(selected, false);
    updates += 1;
  }

  function field(list, name, value) {
    const dt = document.createElement('dt');
    dt.textContent = name;
    const dd = document.createElement('dd');
    dd.textContent = value === null || value === undefined ? '—' : String(value);
    list.append(dt, dd);
  }

  function show(k, pan = true) {
    const station = stations.get(k);
    if (!station) return;
    if (selected && stations.has(selected)) stations.get(selected).marker.getElement()?.classList.remove('kel-selected');
    selected = k;
    station.marker.getElement()?.classList.add('kel-selected');
    const d = station.data;
    document.getElementById('details').hidden = false;
    document.getElementById('details-title').textContent = (station.kind === 'pilot' ? 'Pilot ' : 'Controller ') + d.callsign;
    const list = document.getElementById('details-fields');
    list.replaceChildren();
    if (d.node !== undefined) field(list, 'node', d.node);  // only a cluster's nodes name themselves
    field(list, 'position', d.latitude + ', ' + d.longitude);
    if (station.kind === 'pilot') {
      field(list, 'login', d.loginInfo.join(' · '));
      field(list, 'report', d.report.join(':'));
    } else {
      field(list, 'range', d.range + ' nm');
      for (const [n, v] of Object.entries(d.positionFields)) field(list, 'field ' + n, v);
    }
    field(list, 'logged on', d.loggedOn);
    field(list, 'last report', d.lastReport);
    document.getElementById('details-plan').textContent = d.flightPlan || '(none)';
    if (pan) map.panTo(station.marker.getLatLng());
  }

  function find(text) {
    const wanted = text.trim().toUpperCase();
    if (!wanted) return;
    for (const [k, station] of stations) {
      if (station.data.callsign.toUpperCase().startsWith(wanted)) return show(k);
    }
  }

  function connect() {
    const link = document.getElementById('link');
    const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/api/v1/live');
    ws.onopen = () => { link.textContent = 'live'; link.className = 'up'; };
    ws.onmessage = (event) => update(JSON.parse(event.data));
    ws.onclose = () => { link.textContent = 'offline'; link.className = 'down'; setTimeout(connect, 2000); };
  }

  document.getElementById('search').addEventListener('change', (e) => find(e.target.value));
  document.getElementById('search').addEventListener('keydown', (e) => { if (e.key === 'Enter') find(e.target.value); });
  document.getElementById('close').addEventListener('click', () => { document.getElementById('details').hidden = true; });

  // For tests and the curious: what the page shows, without scraping pixels.
  window.kelMap = {
    map,
    updates: () => updates,
    stations: () => [...stations.values()].map((s) => ({
      kind: s.kind, callsign: s.data.callsign, latitude: s.marker.getLatLng().lat, longitude: s.marker.getLatLng().lng,
      radiusMeters: s.circle ? s.circle.getRadius() : null,
    })),
    show: (kind, callsign) => show(key(kind, callsign)),
  };

  loadCoastlines();
  connect();
})();
